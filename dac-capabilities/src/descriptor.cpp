/*
 * Walks the raw descriptors once, then resolves what it gathered into a stereo output. An
 * interface descriptor closes the setting before it and decides how the class-specific and
 * endpoint descriptors after it are read. Settings that prove usable are kept with their terminal,
 * while terminals, units and clocks are stored as plain id links. These are followed only after
 * the walk, so their order in the descriptor doesn't matter.
 */
#include "uac2/descriptor.hpp"

#include <algorithm>

#include "util/byte_order.hpp"

namespace uac2 {
namespace {

constexpr std::uint8_t interface_type = 0x04;
constexpr std::uint8_t endpoint_type = 0x05;
constexpr std::uint8_t cs_interface = 0x24;

// The kind of interface the walk is in. It is needed because subtypes overlap: 0x02 is an input
// terminal under Control but a format type under Streaming.
enum class Kind { Other, Control, Streaming };

// The fields of the alternate setting being walked; each is set once its
// descriptor is long enough to hold it.
struct Collecting {
    std::uint8_t interface = 0;
    std::uint8_t alternate = 0;
    std::optional<std::uint8_t> terminal_link;
    std::optional<std::uint32_t> formats;
    std::optional<std::uint8_t> channels;
    std::optional<std::uint8_t> subslot;
    std::optional<std::uint8_t> bits;
    std::optional<std::uint8_t> endpoint;
    std::uint16_t max_packet = 0;
    std::optional<std::uint8_t> feedback_endpoint;
    std::uint8_t feedback_interval = 0;
};

// The terminal link stays beside the setting until `parse` has picked one terminal; it isn't part
// of the result.
struct Accepted {
    Setting setting;
    std::uint8_t terminal_link = 0;
};

// An entity and the one it points at; each list in `Walk` says what `source` means there.
struct Link {
    std::uint8_t id = 0;
    std::uint8_t source = 0;
};

struct Walk {
    Kind kind = Kind::Other;
    std::optional<std::uint8_t> control_interface;
    std::vector<Link> input_terminals;  // terminal id -> clock id
    std::vector<Link> feature_units;    // unit id -> source id
    std::vector<std::uint8_t> clock_sources;
    std::vector<Link> clock_selectors;  // selector id -> first input
    std::optional<Collecting> collecting;
    std::vector<Accepted> accepted;
};

// wMaxPacketSize: bits 0-10 the size (at most 1024), bits 11-12 the additional
// transactions per microframe (at most 2).
std::uint16_t packet_bytes(std::uint16_t raw) {
    // Example: 0x0B00 has size 768 and one additional transaction, so 1536 bytes. Sizes above 1024
    // and an additional count of 3 are cut to their limits, which keeps the result at 3072 or
    // less.
    const unsigned size = (raw & 0x0400u) ? 1024u : (raw & 0x07FFu);
    const unsigned extra = std::min((raw >> 11) & 0x3u, 2u);
    return static_cast<std::uint16_t>(size * (1 + extra));
}

// A 4-byte subslot may carry fewer bits than it has room for, such as 24; the 2- and 3-byte ones
// must be full.
bool pcm_pair(std::uint8_t subslot, std::uint8_t bits) {
    return (subslot == 2 && bits == 16) || (subslot == 3 && bits == 24) ||
           (subslot == 4 && bits >= 16 && bits <= 32);
}

// Nothing in the descriptors marks the end of a setting, so this runs at the next interface and
// once more after the walk. Resetting `collecting` first makes a repeated call harmless.
void close_setting(Walk& walk) {
    if (!walk.collecting) return;
    const Collecting c = *walk.collecting;
    walk.collecting.reset();
    if (!c.subslot || !c.bits || !c.endpoint || !c.formats || !c.terminal_link) return;
    // A channel count that was never set compares unequal to 2 and is dropped here too.
    if (c.channels != std::uint8_t{2}) return;
    bool dsd = false;
    // The raw-data bit is tested first, so a 4-byte setting that offers both raw data and PCM
    // counts as DSD. Its bit resolution isn't checked.
    if (*c.subslot == 4 && (*c.formats & 0x80000000u)) {
        dsd = true;
    } else if (!(*c.formats & 0x1u) || !pcm_pair(*c.subslot, *c.bits)) {
        return;
    }
    Setting s;
    s.max_packet = c.max_packet;
    s.interface = c.interface;
    s.alternate = c.alternate;
    s.subslot = *c.subslot;
    s.bits = *c.bits;
    s.endpoint = *c.endpoint;
    s.has_feedback = c.feedback_endpoint.has_value();
    s.feedback_endpoint = c.feedback_endpoint.value_or(0);
    s.feedback_interval = c.feedback_endpoint ? c.feedback_interval : 0;
    s.dsd = dsd;
    walk.accepted.push_back({s, *c.terminal_link});
}

void on_interface(Walk& walk, std::span<const std::uint8_t> d) {
    // This must come before the kind and `collecting` change, or the previous setting would be
    // lost.
    close_setting(walk);
    walk.kind = Kind::Other;
    // Anything but audio class with protocol 0x20 leaves the kind at Other, and the descriptors
    // that follow are skipped up to the next interface.
    if (d.size() < 8 || d[5] != 0x01 || d[7] != 0x20) return;
    if (d[6] == 0x01) {
        walk.kind = Kind::Control;
        if (!walk.control_interface) walk.control_interface = d[2];
    } else if (d[6] == 0x02) {
        walk.kind = Kind::Streaming;
        // The zero-bandwidth alternate is opened as well; having no data endpoint, it falls out in
        // `close_setting`.
        walk.collecting.emplace();
        walk.collecting->interface = d[2];
        walk.collecting->alternate = d[3];
    }
}

// Each case checks the length up to the last byte it reads. An entity too short for that is
// skipped without failing the parse.
void on_control(Walk& walk, std::span<const std::uint8_t> d) {
    if (d.size() < 3) return;
    switch (d[2]) {
    case 0x02:  // input terminal
        if (d.size() >= 8) walk.input_terminals.push_back({d[3], d[7]});
        break;
    case 0x06:  // feature unit
        if (d.size() >= 5) walk.feature_units.push_back({d[3], d[4]});
        break;
    case 0x0A:  // clock source
        if (d.size() >= 4) walk.clock_sources.push_back(d[3]);
        break;
    case 0x0B:  // clock selector
        if (d.size() >= 6) walk.clock_selectors.push_back({d[3], d[5]});
        break;
    default:
        break;
    }
}

void on_streaming(Collecting& c, std::span<const std::uint8_t> d) {
    if (d.size() < 3) return;
    if (d[2] == 0x01) {  // general
        // A shortened descriptor sets just the fields it holds: with 10 bytes the formats are
        // known but the channels aren't, and the setting is later dropped.
        if (d.size() >= 4) c.terminal_link = d[3];
        if (d.size() >= 10) c.formats = util::load_le<std::uint32_t>(d.data() + 6);
        if (d.size() >= 11) c.channels = d[10];
    } else if (d[2] == 0x02) {  // format type
        if (d.size() >= 5) c.subslot = d[4];
        if (d.size() >= 6) c.bits = d[5];
    }
}

void on_endpoint(Collecting& c, std::span<const std::uint8_t> d) {
    if (d.size() < 7 || (d[3] & 0x3u) != 0x1u) return;  // isochronous only
    const std::uint8_t address = d[2];
    const std::uint8_t interval = d[6];
    if (address & 0x80u) {
        // Usage 1 in bits 4-5 is an explicit feedback endpoint. Other IN endpoints, implicit
        // feedback among them, leave the setting without feedback.
        if (((d[3] >> 4) & 0x3u) == 0x1u && interval >= 1 && interval <= 16) {
            c.feedback_endpoint = address;
            c.feedback_interval = interval;
        }
    } else if (interval == 1) {
        // Other intervals leave `endpoint` unset, which drops the setting: the packet size has to
        // hold for one packet in every microframe.
        c.endpoint = address;
        c.max_packet = packet_bytes(util::load_le<std::uint16_t>(d.data() + 4));
    }
}

// The first entry with this id wins. The pointer leads into the vector, so it may be used only
// while the list doesn't grow.
const Link* find_link(const std::vector<Link>& links, std::uint8_t id) {
    auto it = std::find_if(links.begin(), links.end(), [id](const Link& l) { return l.id == id; });
    return it == links.end() ? nullptr : &*it;
}

}  // namespace

std::string_view text(ParseError error) {
    switch (error) {
    case ParseError::BadDescriptor:
        return "damaged USB descriptor";
    case ParseError::NoStereoOutput:
        return "no USB Audio Class 2 stereo output";
    }
    return "damaged USB descriptor";
}

std::expected<StereoOutput, ParseError> parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(ParseError::BadDescriptor);
    Walk walk;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = bytes[at];
        // A length of 0 would keep the loop in place forever, and one beyond the remaining bytes
        // would read past the end. Either fails the whole parse.
        if (length < 2 || length > bytes.size() - at) return std::unexpected(ParseError::BadDescriptor);
        const auto d = bytes.subspan(at, length);
        at += length;
        if (length == 2) continue;
        switch (d[1]) {
        case interface_type:
            on_interface(walk, d);
            break;
        case cs_interface:
            if (walk.kind == Kind::Control) on_control(walk, d);
            else if (walk.kind == Kind::Streaming && walk.collecting) on_streaming(*walk.collecting, d);
            break;
        case endpoint_type:
            if (walk.kind == Kind::Streaming && walk.collecting) on_endpoint(*walk.collecting, d);
            break;
        default:
            break;
        }
    }
    // The last setting has no interface after it to close it.
    close_setting(walk);

    if (walk.accepted.empty() || !walk.control_interface) return std::unexpected(ParseError::NoStereoOutput);
    // The first accepted setting decides the terminal. One clock source and one feature unit are
    // reported, so settings linked to another terminal are left out.
    const std::uint8_t terminal = walk.accepted.front().terminal_link;

    const Link* input = find_link(walk.input_terminals, terminal);
    if (!input) return std::unexpected(ParseError::NoStereoOutput);
    std::uint8_t clock = input->source;
    // A selector is followed a single step, to its first input. If that isn't a declared clock
    // source, the check below gives NoStereoOutput.
    if (const Link* selector = find_link(walk.clock_selectors, clock)) clock = selector->source;
    if (std::find(walk.clock_sources.begin(), walk.clock_sources.end(), clock) == walk.clock_sources.end())
        return std::unexpected(ParseError::NoStereoOutput);

    StereoOutput out;
    for (const auto& a : walk.accepted)
        if (a.terminal_link == terminal) out.settings.push_back(a.setting);
    out.control_interface = *walk.control_interface;
    out.clock_source = clock;
    // Only a unit fed directly by the terminal counts. Without one the output is still valid and
    // `feature_unit` stays empty.
    auto unit = std::find_if(walk.feature_units.begin(), walk.feature_units.end(),
                             [terminal](const Link& l) { return l.source == terminal; });
    if (unit != walk.feature_units.end()) out.feature_unit = unit->id;
    return out;
}

}  // namespace uac2
