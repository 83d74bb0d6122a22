/*
 * Renders what is known about one DAC as plain text: its identity, clocks, volume range, check
 * answers, remembered order and raw USB descriptor. write_report puts the caller's header first
 * and then one labelled line for each fact, while the helpers above it each turn one value into
 * text. No state is kept, so the result depends on the arguments alone. A missing volume range,
 * answer list or remembered order still gets its line, with a word in place of the value.
 */
#include "app_bridge/app/report.hpp"

#include <charconv>
#include <cstdint>
#include <variant>

#include <app_core/check.hpp>

#include "util/utf8.hpp"

namespace app_bridge::app {

namespace {

using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using dsd_codec::pack::Wire;

constexpr std::size_t bytes_per_line = 32;

// Control characters, C1 ones included, become spaces, so the name stays on its line.
std::string clean_name(std::string_view name) {
    std::string out;
    while (!name.empty()) {
        // The loop ends only because each step removes `c.length` bytes, so that must be at least
        // 1 while text is left. Bytes that aren't valid UTF-8 are copied unchanged.
        const auto c = util::utf8::first(name);
        const bool control = c.valid && (c.code < 32 || (c.code >= 127 && c.code <= 159));
        if (control) {
            out += ' ';
        } else {
            out.append(name.substr(0, c.length));
        }
        name.remove_prefix(c.length);
    }
    return out;
}

// Lower-case, `width` digits with leading zeros.
std::string hex(unsigned value, int width) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(width), '0');
    // Fills from the right, so digits beyond `width` are dropped: 0xa at width 4 gives "000a",
    // 0x1234 at width 2 gives "34".
    for (int i = width - 1; i >= 0 && value != 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return out;
}

std::string shortest(float value) {
    char digits[32];
    // to_chars without a precision gives the fewest digits that read back as the same float,
    // whatever the locale: -80.5f gives "-80.5".
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// A check only ever tries the two DSD orders.
std::string_view order_name(const Wire& wire) {
    return dsd_codec::pack::display_name(std::holds_alternative<DsdU32Le>(wire) ? Wire{DsdU32Le{}} : Wire{DsdU32Be{}});
}

// The answers keep the numbers of their check codes.
std::string_view answer_name(std::uint8_t answer) {
    using app_core::check::Code;
    if (answer == static_cast<std::uint8_t>(Code::Clean)) return "clean tone";
    if (answer == static_cast<std::uint8_t>(Code::Noise)) return "noise";
    // Any number other than the two above reads as this, not just one particular code.
    return "nothing";
}

std::string clocks(const std::vector<std::uint32_t>& rates) {
    std::string out;
    for (const auto rate : rates) {
        if (!out.empty()) out += ' ';
        out += std::to_string(rate);
    }
    return out;
}

std::string volume_text(const std::optional<upnp_renderer::transport::VolumeRange>& volume) {
    if (!volume) return "none";
    return shortest(volume->min) + " to " + shortest(volume->max) + " dB";
}

std::string answers_text(const Answers& answers) {
    if (answers.empty()) return "not done";
    std::string out;
    for (const auto& [wire, answer] : answers) {
        if (!out.empty()) out += ", ";
        out.append(order_name(wire)).append(" ").append(answer_name(answer));
    }
    return out;
}

std::string remembered_text(const helper_link::message::DacInfo& dac, const uac2::confirmed::Confirmed& confirmed) {
    const auto order = confirmed.order({dac.vendor_id, dac.product_id, dac.release});
    return order ? std::string(order_name(*order)) : "nothing";
}

std::string descriptor_lines(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The separator goes before a byte, so the text has none at its end. Byte 32 starts the
        // second line.
        if (i > 0) out += i % bytes_per_line == 0 ? '\n' : ' ';
        out += hex(bytes[i], 2);
    }
    return out;
}

}  // namespace

std::string write_report(std::string_view header, const helper_link::message::DacInfo& dac, const Answers& answers,
                         const std::optional<upnp_renderer::transport::VolumeRange>& volume,
                         const uac2::confirmed::Confirmed& confirmed) {
    std::string out(header);
    // The name is the one text cleaned here; the header goes in as it is.
    out += "\n\nDAC: " + clean_name(dac.name);
    out += "\nUSB: " + hex(dac.vendor_id, 4) + ":" + hex(dac.product_id, 4) + ", firmware " + hex(dac.release, 4);
    out += "\nClocks: " + clocks(dac.rates);
    out += "\nVolume: " + volume_text(volume);
    out += "\nCheck: " + answers_text(answers);
    out += "\nRemembered: " + remembered_text(dac, confirmed);
    out += "\n\nUSB description:\n" + descriptor_lines(dac.descriptor) + "\n";
    return out;
}

}  // namespace app_bridge::app
