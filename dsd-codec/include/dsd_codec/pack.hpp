#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsd_codec/output.hpp"
#include "dsd_codec/wire.hpp"

namespace dsd_codec::pack {

// Turns the normalised sample stream into the DAC's wire layout, one 8-byte group
// of the stream at a time (one PCM frame, or four DSD byte pairs). Pieces may be
// cut anywhere: at most 7 bytes wait between pushes, and the output is the same
// as for one piece.
class Packer {
public:
    explicit Packer(Wire wire) noexcept : wire_(wire) {}

    // Appends the packed form of every completed group; keeps the rest pending.
    void push(std::span<const std::uint8_t> normalised, Output out);

    // At the end of a stream: completes a pending partial group with the wire's
    // silence and packs it.
    void flush(Output out);

    const Wire& wire() const noexcept { return wire_; }
    std::size_t pending() const noexcept { return pending_size_; }

private:
    Wire wire_;
    std::array<std::uint8_t, 8> pending_{};
    std::uint8_t pending_size_ = 0;
};

}  // namespace dsd_codec::pack
