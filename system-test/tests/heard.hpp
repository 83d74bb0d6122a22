#pragma once

// What the simulated DAC received, read as runs: each run is either silence of one byte
// (0x00 or 0x69) or audio (any other bytes). With tracks free of both silence bytes the
// runs show the streams' lead-ins, the tracks' bytes and the silence between them, and
// any byte lost, repeated or shifted shows as a difference.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <usb_engine/sim/recording.hpp>

namespace system_test {

struct Run {
    std::optional<std::uint8_t> silence;  // its byte; none for audio
    std::size_t offset = 0;
    std::size_t size = 0;
};

// One expected run: silence of that byte, of that size (any size ≥ 1 when none), or audio
// of exactly these bytes.
struct Expect {
    static Expect silence(std::uint8_t byte, std::optional<std::size_t> size = std::nullopt) {
        return {byte, size, {}};
    }
    static Expect audio(std::span<const std::uint8_t> bytes) { return {std::nullopt, bytes.size(), bytes}; }

    std::optional<std::uint8_t> byte;
    std::optional<std::size_t> size;
    std::span<const std::uint8_t> bytes;
};

class Heard {
public:
    explicit Heard(usb_engine::sim::Recording recording);

    const usb_engine::sim::Recording& recording() const { return recording_; }
    const std::vector<Run>& runs() const { return runs_; }
    std::span<const std::uint8_t> bytes(const Run& run) const;

    // Bytes of the `count` packets from the one that begins at `offset`; none when no
    // packet begins there or fewer follow.
    std::optional<std::size_t> packet_bytes(std::size_t offset, std::size_t count) const;
    // Bytes of the silent transfers that a stream sends after it was stopped, starting at
    // `offset` (where its audio ended).
    std::optional<std::size_t> stop_silence(std::size_t offset) const;

    // The runs, e.g. "00 x176400, audio x352800, 00 x12000".
    std::string describe() const;

    // The runs match these, one for one.
    ::testing::AssertionResult matches(std::span<const Expect> expected) const;

private:
    usb_engine::sim::Recording recording_;
    std::vector<Run> runs_;
};

}  // namespace system_test
