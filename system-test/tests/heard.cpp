/*
 * Cuts the bytes the simulated DAC received into runs and compares them with what a test expects.
 * The constructor does the cutting once; the other methods only read the recording and those runs.
 * A comparison checks the number of runs first, then each run's kind and size, and the bytes of
 * audio last, so a failure names the coarsest difference and prints both lists.
 */
#include "heard.hpp"

#include <algorithm>
#include <cstdio>

#include <dsd_codec/format.hpp>
#include <usb_engine/stream/feeder.hpp>

namespace system_test {

namespace {

std::optional<std::uint8_t> silence_of(std::uint8_t byte) {
    if (byte == dsd_codec::pcm_silence || byte == dsd_codec::dsd_silence) return byte;
    return std::nullopt;
}

std::string hex(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

std::string name(const std::optional<std::uint8_t>& silence) { return silence ? hex(*silence) : "audio"; }

}  // namespace

// Runs cover the recording without gaps, and neighbours differ in kind: 00 00 12 34 69 gives 00
// x2, audio x2, 69 x1. An empty recording gives no runs.
Heard::Heard(usb_engine::sim::Recording recording) : recording_(std::move(recording)) {
    const auto& bytes = recording_.bytes;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto kind = silence_of(bytes[at]);
        std::size_t end = at + 1;
        while (end < bytes.size() && silence_of(bytes[end]) == kind) ++end;
        runs_.push_back(Run{kind, at, end - at});
        at = end;
    }
}

// The span points into recording_, so it must not outlive this object.
std::span<const std::uint8_t> Heard::bytes(const Run& run) const {
    return std::span(recording_.bytes).subspan(run.offset, run.size);
}

// Empty packets can share an offset with the one that follows, so the search wants a size above
// zero. Empty packets after the first still use up the count.
std::optional<std::size_t> Heard::packet_bytes(std::size_t offset, std::size_t count) const {
    const auto& packets = recording_.packets;
    const auto first = std::find_if(packets.begin(), packets.end(),
                                    [&](const usb_engine::sim::Packet& p) { return p.offset == offset && p.size > 0; });
    if (first == packets.end() || static_cast<std::size_t>(packets.end() - first) < count) return std::nullopt;
    std::size_t total = 0;
    for (auto p = first; p != first + static_cast<std::ptrdiff_t>(count); ++p) total += p->size;
    return total;
}

std::optional<std::size_t> Heard::stop_silence(std::size_t offset) const {
    return packet_bytes(offset, usb_engine::stream::transfers_queued * usb_engine::stream::packets_per_transfer);
}

std::string Heard::describe() const {
    std::string out;
    for (const auto& run : runs_) {
        if (!out.empty()) out += ", ";
        out += name(run.silence) + " x" + std::to_string(run.size);
    }
    return out.empty() ? "nothing" : out;
}

::testing::AssertionResult Heard::matches(std::span<const Expect> expected) const {
    std::string wanted;
    for (const auto& e : expected) {
        if (!wanted.empty()) wanted += ", ";
        wanted += name(e.byte) + " x" + (e.size ? std::to_string(*e.size) : "any");
    }
    const auto differs = [&](const std::string& what) {
        return ::testing::AssertionFailure() << what << "\n  received: " << describe() << "\n  expected: " << wanted;
    };
    if (runs_.size() != expected.size()) return differs("the runs differ");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& run = runs_[i];
        const auto& e = expected[i];
        if (run.silence != e.byte || (e.size && run.size != *e.size)) return differs("run " + std::to_string(i) + " differs");
        // Expect::audio sets the size, so both ranges are equally long here and the mismatch below
        // falls on a real byte, counted from the run's start.
        if (!e.byte && !std::ranges::equal(bytes(run), e.bytes)) {
            const auto got = bytes(run);
            const auto at = std::ranges::mismatch(got, e.bytes).in1 - got.begin();
            return differs("the audio of run " + std::to_string(i) + " differs from byte " + std::to_string(at));
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace system_test
