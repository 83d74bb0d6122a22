/*
 * Matches a requested format against a DAC's parsed settings, its clock rates and the DSD byte
 * order known for it, and answers with a setting, clock rate and wire layout or with a refusal.
 * The decision is made in `choose_with`; `choose` passes it the stored DSD wire, while
 * `check_format` and `find` can pass one that isn't confirmed. `formats` lists what `choose`
 * accepts and `limits` sums that list up, so the three can't disagree. Nothing here changes an
 * existing object's wire: `with` returns a copy carrying the new one.
 */
#include "uac2/caps.hpp"

#include <algorithm>

#include "uac2/confirmed.hpp"

namespace uac2::caps {
namespace {

using dsd_codec::Format;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::Pcm;
using dsd_codec::pack::Wire;

constexpr std::uint8_t pcm_widths[] = {16, 24, 32};

// The order in which the native-DSD check prefers its test rate.
constexpr std::uint32_t check_rates[] = {11289600, 5644800, 2822400};

constexpr Format dsd_format(std::uint32_t rate) { return Format{.rate = rate, .pcm = false, .bits = 0}; }
constexpr Format pcm_format(std::uint32_t rate, std::uint8_t bits) {
    return Format{.rate = rate, .pcm = true, .bits = bits};
}

bool built_in(const DeviceId& id) { return id.vendor == built_in_vendor && id.product == built_in_product; }

}  // namespace

std::string khz(std::uint32_t rate) {
    std::string out = std::to_string(rate / 1000);
    if (const auto rest = rate % 1000) {
        // For 176400 the rest is 400, "1400" loses its first digit and then its zeros, giving
        // "176.4". The rest isn't zero here, so the loop below stops at a digit before the string
        // runs empty.
        std::string fraction = std::to_string(1000 + rest).substr(1);  // zero-padded to three digits
        while (fraction.back() == '0') fraction.pop_back();
        out += "." + fraction;
    }
    return out;
}

std::string_view text(Refusal refusal) {
    switch (refusal) {
    case Refusal::Rate:
        return "the DAC doesn't support this rate";
    case Refusal::NoNativeDsd:
        return "the DAC has no native DSD";
    case Refusal::Unconfirmed:
        return "native DSD hasn't been confirmed on this DAC model";
    case Refusal::TooManyBits:
        return "the track has more bits than the DAC accepts";
    }
    return "the DAC doesn't support this rate";
}

// Models other than the built-in one start without a DSD wire, so `choose` refuses DSD on them
// until `with` brings an order.
Capabilities::Capabilities(DeviceId id, StereoOutput output, std::vector<std::uint32_t> clock_rates)
    : id_(id), output_(std::move(output)), clock_rates_(std::move(clock_rates)) {
    if (built_in(id_)) dsd_wire_ = DsdU32Be{};
}

bool Capabilities::is_built_in() const { return built_in(id_); }

Capabilities Capabilities::with(const confirmed::Confirmed& list) const {
    Capabilities copy = *this;
    // The built-in model keeps its order whatever the list says. For others the list replaces the
    // old wire, so an id that was forgotten loses it.
    copy.dsd_wire_ = is_built_in() ? std::optional<Wire>{DsdU32Be{}} : list.order(id_);
    return copy;
}

std::expected<Choice, Refusal> Capabilities::choose(Format format) const {
    return choose_with(format, dsd_wire_);
}

std::expected<Choice, Refusal> Capabilities::choose_with(Format format,
                                                         const std::optional<Wire>& dsd_wire) const {
    const auto& settings = output_.settings;
    const Setting* setting = nullptr;
    Wire wire;
    std::uint32_t rate = 0;
    if (format.pcm) {
        for (const auto& s : settings) {
            // The narrowest PCM setting that holds the track's bits wins, the earlier one on a
            // tie. Rate and packet size are checked after this pick.
            if (s.dsd || s.bits < format.bits) continue;
            if (!setting || s.bits < setting->bits) setting = &s;
        }
        if (!setting) return std::unexpected(Refusal::TooManyBits);
        wire = Pcm{setting->subslot, setting->bits};
        rate = format.rate;
    } else {
        auto it = std::find_if(settings.begin(), settings.end(), [](const Setting& s) { return s.dsd; });
        // This comes before the wire check, so Unconfirmed implies that the DAC does have a DSD
        // setting.
        if (it == settings.end()) return std::unexpected(Refusal::NoNativeDsd);
        if (!dsd_wire) return std::unexpected(Refusal::Unconfirmed);
        setting = &*it;
        wire = *dsd_wire;
        // A frame holds 32 one-bit samples per channel: 2822400 needs a clock of 88200.
        rate = format.rate / 32;
    }
    if (std::find(clock_rates_.begin(), clock_rates_.end(), rate) == clock_rates_.end())
        return std::unexpected(Refusal::Rate);
    // One high-speed microframe's worth of frames must fit one packet.
    const std::uint64_t needed = std::uint64_t{dsd_codec::pack::frame_size(wire)} * ((rate + std::uint64_t{microframes_per_second} - 1) / microframes_per_second);
    // The frame count is rounded up, as 1411200 Hz makes 176.4 frames per microframe and some
    // packets carry 177. At 8 bytes a frame that needs 1416 bytes.
    if (setting->max_packet < needed) return std::unexpected(Refusal::Rate);
    return Choice{rate, *setting, wire};
}

std::vector<Format> Capabilities::formats() const {
    std::vector<Format> out;
    for (auto rate : dsd_rates)
        if (choose(dsd_format(rate))) out.push_back(dsd_format(rate));
    for (auto bits : pcm_widths) {
        for (auto rate : clock_rates_) {
            // The cap keeps clock rates that serve DSD alone out of the PCM list.
            if (rate <= highest_pcm_rate && choose(pcm_format(rate, bits))) out.push_back(pcm_format(rate, bits));
        }
    }
    return out;
}

std::string Capabilities::limits() const {
    std::uint32_t dsd = 0;
    std::uint32_t pcm = 0;
    for (const auto& f : formats()) {
        auto& highest = f.pcm ? pcm : dsd;
        highest = std::max(highest, f.rate);
    }
    std::string out;
    // 2822400 / 44100 gives "DSD64". With no usable format the result is an empty string.
    if (dsd) out = "DSD" + std::to_string(dsd / 44100);
    if (pcm) {
        if (!out.empty()) out += " and ";
        out += "PCM " + khz(pcm) + " kHz";
    }
    return out;
}

std::optional<Format> Capabilities::check_format() const {
    // Passing a wire here lets a DAC with an unconfirmed order get a test format; the stored wire
    // plays no part.
    for (auto rate : check_rates)
        if (choose_with(dsd_format(rate), DsdU32Be{})) return dsd_format(rate);
    return std::nullopt;
}

std::optional<Choice> Capabilities::find(std::uint8_t interface, std::uint8_t alternate,
                                         std::uint32_t rate) const {
    // Without a stored order the big-endian wire fills in, so a DSD setting can still be found on
    // an unconfirmed DAC.
    const std::optional<Wire> wire = dsd_wire_ ? dsd_wire_ : std::optional<Wire>{DsdU32Be{}};
    auto matches = [&](Format format) -> std::optional<Choice> {
        auto choice = choose_with(format, wire);
        if (choice && choice->setting.interface == interface && choice->setting.alternate == alternate &&
            choice->rate == rate)
            return *choice;
        return std::nullopt;
    };
    for (auto dsd : dsd_rates)
        if (auto c = matches(dsd_format(dsd))) return c;
    // Several widths may lead to one setting. The result is the same for each, since the wire
    // takes its sizes from the setting and not from the format.
    for (auto bits : pcm_widths) {
        for (auto clock : clock_rates_) {
            if (clock > highest_pcm_rate) continue;
            if (auto c = matches(pcm_format(clock, bits))) return c;
        }
    }
    return std::nullopt;
}

}  // namespace uac2::caps
