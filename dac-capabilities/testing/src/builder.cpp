/*
 * Assembles descriptors and replies byte by byte, in the layout that `uac2::parse` and the reply
 * readers take apart. `descriptors` lays out the configuration, the control interface with its
 * units and the settings made by `alternate`; `join` then flattens the list and fills in the
 * configuration's totals. Until that call each descriptor is a separate vector, so a test can use
 * `find` to change or remove one. Lengths inside the descriptors are written by hand and must
 * follow any change to their fields.
 */
#include "uac2/testing/builder.hpp"

#include <algorithm>
#include <set>

namespace uac2::testing {
namespace {

constexpr std::uint8_t configuration_type = 0x02;
constexpr std::uint8_t interface_type = 0x04;
constexpr std::uint8_t endpoint_type = 0x05;
constexpr std::uint8_t association_type = 0x0B;
constexpr std::uint8_t cs_interface = 0x24;
constexpr std::uint8_t cs_endpoint = 0x25;
constexpr std::uint8_t audio = 0x01;
constexpr std::uint8_t control_subclass = 0x01;
constexpr std::uint8_t streaming_subclass = 0x02;
constexpr std::uint8_t uac2_protocol = 0x20;

std::uint8_t low(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t high(std::uint32_t value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(low(value));
    out.push_back(high(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // The least significant byte goes first: 0x80000000 is written as 00 00 00 80.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(low(value >> shift));
}

Descriptor interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t subclass,
                     std::uint8_t endpoints) {
    return {9, interface_type, number, alternate, endpoints, audio, subclass, uac2_protocol, 0};
}

}  // namespace

// The remaining fields keep the defaults of `Alt`: stereo PCM, packets of 1024 bytes and a
// feedback endpoint.
Alt pcm(std::uint8_t subslot, std::uint8_t bits) {
    Alt alt;
    alt.subslot = subslot;
    alt.bits = bits;
    return alt;
}

Alt dsd() {
    Alt alt;
    alt.subslot = 4;
    alt.bits = 32;
    // Only the raw-data bit is set; together with the 4-byte subslot it makes `uac2::parse` report
    // DSD.
    alt.formats = 0x80000000u;
    return alt;
}

std::uint16_t high_bandwidth(std::uint16_t size, std::uint8_t transactions) {
    // Clamping first keeps 0 transactions from wrapping when 1 is taken off. For 768 bytes and 2
    // transactions the result is 0x0B00.
    const unsigned extra = std::clamp<unsigned>(transactions, 1, 3) - 1;
    return static_cast<std::uint16_t>((size & 0x7FFu) | (extra << 11));
}

Dac typical() {
    Dac dac;
    // `dsd()` has to stay last, since `back()` below widens its packet. The 1416 bytes needed
    // there exceed the default 1024 but fit into 2 x 768.
    dac.alts = {pcm(2, 16), pcm(3, 24), pcm(4, 32), dsd()};
    // DSD1024 runs the clock at 1411200 Hz: 177 frames of 8 bytes per microframe.
    dac.alts.back().max_packet = high_bandwidth(768, 2);
    return dac;
}

std::vector<Descriptor> alternate(std::uint8_t number, std::uint8_t alternate_setting,
                                  std::uint8_t terminal, const Alt& alt) {
    std::vector<Descriptor> out;
    out.push_back(interface(number, alternate_setting, streaming_subclass, alt.feedback ? 2 : 1));

    // Length 16 is these 6 bytes, 4 of formats, the channel count, 4 of channel positions and a
    // string index. The formats thus land at offset 6 and the channels at 10, where the parser
    // reads them.
    Descriptor general{16, cs_interface, 0x01, terminal, 0x00, 0x01 /* type I */};
    put32(general, alt.formats);
    general.push_back(alt.channels);
    put32(general, 0x00000003);  // front left, front right
    general.push_back(0);
    out.push_back(std::move(general));

    // Without this descriptor the parser never learns subslot and bits, and drops the setting.
    if (alt.format_type) out.push_back({6, cs_interface, 0x02, 0x01, alt.subslot, alt.bits});

    Descriptor data{7, endpoint_type, alt.endpoint, 0x05 /* isochronous, asynchronous */};
    put16(data, alt.max_packet);
    data.push_back(alt.interval);
    out.push_back(std::move(data));
    out.push_back({8, cs_endpoint, 0x01, 0, 0, 0, 0, 0});

    if (alt.feedback) {
        // Usage 1 gives 0x11, an isochronous feedback endpoint; usage 2 gives 0x21, which the
        // parser doesn't take as feedback.
        const auto attributes = static_cast<std::uint8_t>(0x01 | ((alt.feedback->usage & 0x3) << 4));
        out.push_back({7, endpoint_type, alt.feedback->endpoint, attributes, 4, 0, alt.feedback->interval});
    }
    return out;
}

std::vector<Descriptor> descriptors(const Dac& dac) {
    std::vector<Descriptor> out;
    // Total length and interface count stay 0 here, as they are known only once `join` has seen
    // the whole list.
    out.push_back({9, configuration_type, 0, 0, 0, 1, 0, 0x80, 50});
    // The association covers two interfaces counted from the lower number, so the control and
    // streaming numbers should be adjacent.
    out.push_back({8, association_type, std::min(dac.control_interface, dac.streaming_interface), 2,
                   audio, 0x00, uac2_protocol, 0});
    out.push_back(interface(dac.control_interface, 0, control_subclass, 0));

    // The units are collected apart because the header goes out before them yet carries their
    // total size.
    std::vector<Descriptor> units;
    units.push_back({8, cs_interface, 0x0A, dac.clock, 0x03 /* internal, programmable */,
                     0x07 /* frequency read-write, validity */, 0, 0});
    std::uint8_t terminal_clock = dac.clock;
    if (dac.selector) {
        units.push_back({8, cs_interface, 0x0B, *dac.selector, 1, dac.clock, 0x03, 0});
        // With a selector, both terminals name it as their clock, and it in turn names the clock
        // source.
        terminal_clock = *dac.selector;
    }
    Descriptor input{17, cs_interface, 0x02, dac.terminal};
    put16(input, 0x0101);  // USB streaming
    // The clock id lands at offset 7 of the input terminal, where the parser looks for it.
    input.insert(input.end(), {0, terminal_clock, 2});
    put32(input, 0x00000003);
    input.insert(input.end(), {0, 0, 0, 0});
    units.push_back(std::move(input));
    std::uint8_t output_source = dac.terminal;
    if (dac.feature_unit) {
        Descriptor unit{18, cs_interface, 0x06, *dac.feature_unit, dac.terminal};
        put32(unit, 0x0000000F);  // master mute and volume
        put32(unit, 0);
        put32(unit, 0);
        unit.push_back(0);
        units.push_back(std::move(unit));
        // The output terminal hangs behind the feature unit when there is one, otherwise directly
        // on the input terminal.
        output_source = *dac.feature_unit;
    }
    Descriptor output{12, cs_interface, 0x03, 0x20};
    put16(output, 0x0301);  // speaker
    output.insert(output.end(), {0, output_source, terminal_clock, 0, 0, 0});
    units.push_back(std::move(output));

    // The total starts with the header's own 9 bytes. For `typical` the units add 8 + 17 + 18 +
    // 12, making 64.
    std::uint32_t total = 9;
    for (const auto& unit : units) total += static_cast<std::uint32_t>(unit.size());
    Descriptor header{9, cs_interface, 0x01, 0x00, 0x02, 0x01 /* desktop speaker */};
    put16(header, static_cast<std::uint16_t>(total));
    header.push_back(0);
    out.push_back(std::move(header));
    out.insert(out.end(), units.begin(), units.end());

    // Alternate 0 has no endpoints, so the settings in `alts` are numbered from 1.
    out.push_back(interface(dac.streaming_interface, 0, streaming_subclass, 0));
    for (std::size_t i = 0; i < dac.alts.size(); ++i) {
        auto alt = alternate(dac.streaming_interface, static_cast<std::uint8_t>(i + 1), dac.terminal,
                             dac.alts[i]);
        out.insert(out.end(), alt.begin(), alt.end());
    }
    return out;
}

std::vector<std::uint8_t> join(std::span<const Descriptor> descriptors) {
    std::vector<std::uint8_t> out;
    // A set, because every alternate setting repeats its interface number: `typical` has six
    // interface descriptors but counts 2.
    std::set<std::uint8_t> interfaces;
    for (const auto& descriptor : descriptors) {
        out.insert(out.end(), descriptor.begin(), descriptor.end());
        if (descriptor.size() > 2 && descriptor[1] == interface_type) interfaces.insert(descriptor[2]);
    }
    // A list without a leading configuration descriptor, such as the result of `alternate`, is
    // joined unchanged. The size check makes sure that bytes 2 to 4 belong to that descriptor.
    if (!descriptors.empty() && descriptors.front().size() >= 5 &&
        descriptors.front()[1] == configuration_type) {
        // A total too large for the field is held at 0xFFFF instead of wrapping to a small number.
        const auto total = static_cast<std::uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF));
        out[2] = low(total);
        out[3] = high(total);
        out[4] = static_cast<std::uint8_t>(interfaces.size());
    }
    return out;
}

std::vector<std::uint8_t> configuration(const Dac& dac) { return join(descriptors(dac)); }

// `skip` counts matches, not descriptors: 1 gives the second match. The pointer leads into the
// vector and is lost when that grows or elements before it are removed.
Descriptor* find(std::vector<Descriptor>& descriptors, std::uint8_t type,
                 std::optional<std::uint8_t> subtype, std::size_t skip) {
    for (auto& descriptor : descriptors) {
        if (descriptor.size() < 2 || descriptor[1] != type) continue;
        if (subtype && (descriptor.size() < 3 || descriptor[2] != *subtype)) continue;
        if (skip == 0) return &descriptor;
        --skip;
    }
    return nullptr;
}

std::vector<ClockRange> discrete(std::span<const std::uint32_t> rates) {
    std::vector<ClockRange> out;
    // Equal ends with no resolution describe a single rate.
    for (auto rate : rates) out.push_back({rate, rate, 0});
    return out;
}

std::vector<std::uint8_t> clock_range_reply(std::span<const ClockRange> ranges,
                                            std::optional<std::uint16_t> announced) {
    std::vector<std::uint8_t> out;
    // An override changes the count alone, not the subranges written, so a reply can announce more
    // or fewer than it carries.
    put16(out, announced.value_or(static_cast<std::uint16_t>(ranges.size())));
    for (const auto& range : ranges) {
        put32(out, range.min);
        put32(out, range.max);
        put32(out, range.resolution);
    }
    return out;
}

std::vector<std::uint8_t> volume_range_reply(std::span<const VolumeRange> ranges,
                                             std::optional<std::uint16_t> announced) {
    std::vector<std::uint8_t> out;
    put16(out, announced.value_or(static_cast<std::uint16_t>(ranges.size())));
    for (const auto& range : ranges) {
        // The cast keeps the bit pattern of negative values: -16384 becomes 0xC000, sent as 00 C0.
        put16(out, static_cast<std::uint16_t>(range.min));
        put16(out, static_cast<std::uint16_t>(range.max));
        put16(out, static_cast<std::uint16_t>(range.resolution));
    }
    return out;
}

}  // namespace uac2::testing
