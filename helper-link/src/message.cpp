/*
 * Encodes and decodes the requests and replies that the app and the helper exchange, in
 * little-endian order. A request has a fixed size: version, code and three words, which words_of
 * fills and kind_of checks. A reply starts with a tag byte, followed by fields that FormWriter
 * writes and get_form reads back; the two must agree on order and widths. Decoding is strict: an
 * unknown code, a value out of range or bytes left over give none instead of a partial message.
 */
#include "helper_link/message.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "util/byte_order.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"
#include "wire.hpp"

namespace helper_link::message {
namespace {

using util::append_le;
using wire::Reader;

// Only requests carry the version, and Request::decode refuses any other number, so a change to
// the layout needs a new one.
constexpr std::uint32_t version = 3;
// Five 32-bit words: version, code, a, b and c, so 5 * 4 = 20 bytes.
constexpr std::size_t request_size = 20;

// The first byte of a reply. These numbers are the wire format: changing one breaks a peer built
// with the old value. A missing DAC has a tag of its own instead of a flag.
enum Tag : std::uint8_t {
    tag_done = 1,
    tag_no_dac = 2,
    tag_dac = 3,
    tag_frames_played = 4,
    tag_volume = 5,
    tag_report = 6,
    tag_failed = 7,
};

// Words a kind doesn't use stay 0, and kind_of refuses a request where they aren't.
struct Words {
    std::uint32_t a = 0, b = 0, c = 0;
};

// A request without fields has no words; one with fields is named here, or the build
// stops.
Words words_of(const Request::Kind& kind) {
    return std::visit(
        util::overloaded{
            [](const Request::Start& start) { return Words{start.interface, start.alternate, start.rate}; },
            [](const Request::SetVolumeDb& volume) { return Words{std::bit_cast<std::uint32_t>(volume.db)}; },
            [](const Request::SetMute& mute) { return Words{mute.muted ? 1u : 0u}; },
            []<class Plain>(const Plain&) {
                static_assert(std::is_empty_v<Plain>, "a request with fields needs its words");
                return Words{};
            }},
        kind);
}

// The kind of the given code built from its words, or none when a word breaks the
// kind's rules.
template <std::size_t index = 0>
std::optional<Request::Kind> kind_of(std::uint32_t code, Words words) {
    // Past the last kind: the code matched none of them. Code 0 ends here too, since codes start
    // at 1.
    if constexpr (index == std::variant_size_v<Request::Kind>) {
        return std::nullopt;
    } else {
        // Tries the kinds one by one at compile-time indices. A code is the kind's place in the
        // variant plus one, so reordering the variant changes the wire format.
        if (code != index + 1) return kind_of<index + 1>(code, words);
        using Kind = std::variant_alternative_t<index, Request::Kind>;
        if constexpr (std::is_same_v<Kind, Request::Start>) {
            // Checked before narrowing to 8 bits; otherwise an interface of 0x100 would quietly
            // become 0. The rate may be any 32-bit value here.
            if (words.a > 0xFF || words.b > 0xFF) return std::nullopt;
            return Request::Start{static_cast<std::uint8_t>(words.a), static_cast<std::uint8_t>(words.b), words.c};
        } else if constexpr (std::is_same_v<Kind, Request::SetVolumeDb>) {
            const float db = std::bit_cast<float>(words.a);
            // Infinity and NaN are refused here, so code behind the decoder gets a finite volume.
            // For example, -6 dB travels as the float's bits, 0xC0C00000.
            if (!std::isfinite(db) || words.b != 0 || words.c != 0) return std::nullopt;
            return Request::SetVolumeDb{db};
        } else if constexpr (std::is_same_v<Kind, Request::SetMute>) {
            // Just 0 and 1 are accepted: a word of 2 is refused, not taken as true.
            if (words.a > 1 || words.b != 0 || words.c != 0) return std::nullopt;
            return Request::SetMute{words.a == 1};
        } else {
            static_assert(std::is_empty_v<Kind>, "a request with fields needs its words");
            if (words.a != 0 || words.b != 0 || words.c != 0) return std::nullopt;
            return Kind{};
        }
    }
}

void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
    // The length is taken after cleaning, because cleaning may change the number of bytes. The
    // reader applies the same max_text limit.
    const std::string clean = wire::clean_text(text, max_text);
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(clean.size()));
    out.insert(out.end(), clean.begin(), clean.end());
}

std::optional<std::string> get_text(Reader& reader) {
    const auto length = reader.get<std::uint16_t>();
    // Refuses the whole message instead of cutting the text, as put_text never means to write
    // more.
    if (length > max_text) return std::nullopt;
    const auto bytes = reader.bytes(length);
    if (!reader.ok()) return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    // Bytes from the peer needn't be text, so they are checked before being passed on as a string.
    if (!util::utf8::valid(text)) return std::nullopt;
    return text;
}

void put_dac(std::vector<std::uint8_t>& out, const DacInfo& info) {
    append_le<std::uint16_t>(out, info.vendor_id);
    append_le<std::uint16_t>(out, info.product_id);
    append_le<std::uint16_t>(out, info.release);
    put_text(out, info.name);
    // A descriptor longer than USB allows is cut rather than let its length wrap.
    const std::size_t descriptor = std::min<std::size_t>(info.descriptor.size(), 0xFFFF);
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(descriptor));
    out.insert(out.end(), info.descriptor.begin(), info.descriptor.begin() + static_cast<std::ptrdiff_t>(descriptor));
    // Rates beyond max_rates are dropped, since get_dac refuses a message that names more.
    const std::size_t rates = std::min(info.rates.size(), max_rates);
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(rates));
    for (std::size_t i = 0; i < rates; ++i) append_le<std::uint32_t>(out, info.rates[i]);
}

std::optional<DacInfo> get_dac(Reader& reader) {
    DacInfo info;
    info.vendor_id = reader.get<std::uint16_t>();
    info.product_id = reader.get<std::uint16_t>();
    info.release = reader.get<std::uint16_t>();
    auto name = get_text(reader);
    if (!name) return std::nullopt;
    info.name = std::move(*name);
    // The length is read first and then that many bytes. A failed read isn't tested here; the ok()
    // check below covers it.
    const auto descriptor = reader.bytes(reader.get<std::uint16_t>());
    info.descriptor.assign(descriptor.begin(), descriptor.end());
    const auto rates = reader.get<std::uint16_t>();
    if (rates > max_rates) return std::nullopt;
    // The count is checked against the bytes before anything is reserved for it.
    const auto rate_bytes = reader.bytes(std::size_t{rates} * 4);
    if (!reader.ok()) return std::nullopt;
    // Reads from exactly four bytes per rate, for example 12 bytes for 3 rates, so no read in the
    // loop can run short.
    Reader rate_reader(rate_bytes);
    info.rates.reserve(rates);
    for (std::size_t i = 0; i < rates; ++i) info.rates.push_back(rate_reader.get<std::uint32_t>());
    return info;
}

void put_float(std::vector<std::uint8_t>& out, float value) { append_le<std::uint32_t>(out, std::bit_cast<std::uint32_t>(value)); }

float get_float(Reader& reader) {
    const float value = std::bit_cast<float>(reader.get<std::uint32_t>());
    // Marks the reader as failed but still returns the value; the caller goes on, and the whole
    // reply is refused at the end.
    if (!std::isfinite(value)) reader.refuse();
    return value;
}

void put_failure(std::vector<std::uint8_t>& out, const Failure& failure) {
    out.push_back(static_cast<std::uint8_t>(failure.kind));
    // Only a failure of kind Text is followed by a string; the others are one byte long.
    if (failure.kind == Failure::Kind::Text) put_text(out, failure.text);
}

std::optional<Failure> get_failure(Reader& reader) {
    const auto code = reader.get<std::uint8_t>();
    // The range is checked before the cast, so that no undefined kind gets into a Failure.
    if (!reader.ok() || code < 1 || code > 8) return std::nullopt;
    Failure failure{static_cast<Failure::Kind>(code), {}};
    if (failure.kind == Failure::Kind::Text) {
        auto text = get_text(reader);
        if (!text) return std::nullopt;
        failure.text = std::move(*text);
    }
    return failure;
}

// Writes the tag and then the fields of the form that a reply holds. Any change here needs the
// same change in get_form.
struct FormWriter {
    std::vector<std::uint8_t>& out;

    void operator()(const Reply::Done&) const { out.push_back(tag_done); }
    void operator()(const Reply::Dac& dac) const {
        out.push_back(dac.info ? tag_dac : tag_no_dac);
        if (dac.info) put_dac(out, *dac.info);
    }
    void operator()(const Reply::FramesPlayed& played) const {
        out.push_back(tag_frames_played);
        append_le<std::uint64_t>(out, played.frames);
    }
    void operator()(const Reply::Volume& volume) const {
        out.push_back(tag_volume);
        // Both flags come before the values, so the reader knows which floats follow. A volume
        // takes 3 bytes with neither value and 15 with the current value and the range.
        out.push_back(volume.current_db ? 1 : 0);
        out.push_back(volume.range ? 1 : 0);
        if (volume.current_db) put_float(out, *volume.current_db);
        if (volume.range) {
            put_float(out, volume.range->lowest_db);
            put_float(out, volume.range->highest_db);
        }
    }
    void operator()(const Report& report) const {
        out.push_back(tag_report);
        out.push_back(report.held ? 1 : 0);
        out.push_back(report.streaming ? 1 : 0);
        out.push_back(report.seconds ? 1 : 0);
        // Written even when absent, as 0, so a report always has the same size: 4 bytes of tag and
        // flags, 4 of seconds and 4 * 8 of counters, 40 in all.
        append_le<std::uint32_t>(out, report.seconds.value_or(0));
        append_le<std::uint64_t>(out, report.gaps);
        append_le<std::uint64_t>(out, report.underruns);
        append_le<std::uint64_t>(out, report.bad_packets);
        append_le<std::uint64_t>(out, report.lowest_queue_ms);
    }
    void operator()(const Reply::Failed& failed) const {
        out.push_back(tag_failed);
        put_failure(out, failed.failure);
    }
};

// Several cases return a form without asking whether the reads succeeded, so the result counts
// only once the caller has checked the reader.
std::optional<Reply::Form> get_form(Reader& reader) {
    switch (reader.get<std::uint8_t>()) {
    case tag_done:
        return Reply::Done{};
    case tag_no_dac:
        return Reply::Dac{};
    case tag_dac:
        if (auto info = get_dac(reader)) return Reply::Dac{std::move(*info)};
        return std::nullopt;
    case tag_frames_played:
        return Reply::FramesPlayed{reader.get<std::uint64_t>()};
    case tag_volume: {
        Reply::Volume volume;
        const bool has_current = reader.flag();
        const bool has_range = reader.flag();
        if (has_current) volume.current_db = get_float(reader);
        if (has_range) {
            // Reads the lowest value into a variable first, matching the order in which FormWriter
            // writes the two.
            const float lowest = get_float(reader);
            volume.range = VolumeRange{lowest, get_float(reader)};
        }
        return volume;
    }
    case tag_report: {
        Report report;
        report.held = reader.flag();
        report.streaming = reader.flag();
        const bool has_seconds = reader.flag();
        const auto seconds = reader.get<std::uint32_t>();
        // Absent seconds are written as 0; anything else is not a reply we sent.
        if (has_seconds) {
            report.seconds = seconds;
        } else if (seconds != 0) {
            reader.refuse();
        }
        report.gaps = reader.get<std::uint64_t>();
        report.underruns = reader.get<std::uint64_t>();
        report.bad_packets = reader.get<std::uint64_t>();
        report.lowest_queue_ms = reader.get<std::uint64_t>();
        return report;
    }
    case tag_failed:
        if (auto failure = get_failure(reader)) return Reply::Failed{std::move(*failure)};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

}  // namespace

void Request::encode(std::vector<std::uint8_t>& out) const {
    const Words words = words_of(kind);
    append_le<std::uint32_t>(out, version);
    // Must stay the inverse of kind_of, which compares the code with index + 1.
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(kind.index() + 1));
    append_le<std::uint32_t>(out, words.a);
    append_le<std::uint32_t>(out, words.b);
    append_le<std::uint32_t>(out, words.c);
}

std::optional<Request> Request::decode(std::span<const std::uint8_t> bytes) {
    // The exact size is required, so the five reads below can't run short and nothing can follow
    // them.
    if (bytes.size() != request_size) return std::nullopt;
    Reader reader(bytes);
    if (reader.get<std::uint32_t>() != version) return std::nullopt;
    const auto code = reader.get<std::uint32_t>();
    Words words;
    words.a = reader.get<std::uint32_t>();
    words.b = reader.get<std::uint32_t>();
    words.c = reader.get<std::uint32_t>();
    auto kind = kind_of(code, words);
    if (!kind) return std::nullopt;
    return Request{std::move(*kind)};
}

// The client uses this to choose between its long and short wait. Each kind is listed without a
// catch-all, so a new kind doesn't build until it is placed here.
bool Request::may_take_long() const {
    return std::visit(util::overloaded{
                          [](const Dac&) { return false; },
                          [](const Start&) { return true; },
                          [](const Stop&) { return false; },
                          [](const Pause&) { return false; },
                          [](const Resume&) { return true; },
                          [](const FramesPlayed&) { return false; },
                          [](const Volume&) { return true; },
                          [](const SetVolumeDb&) { return true; },
                          [](const SetMute&) { return true; },
                          [](const ReturnDac&) { return false; },
                          [](const Report&) { return false; },
                      },
                      kind);
}

void Reply::encode(std::vector<std::uint8_t>& out) const { std::visit(FormWriter{out}, form); }

std::optional<Reply> Reply::decode(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    auto form = get_form(reader);
    // finished() catches what get_form leaves open: short input, a refused value and extra bytes
    // at the end.
    if (!form || !reader.finished()) return std::nullopt;
    return Reply{std::move(*form)};
}

}  // namespace helper_link::message
