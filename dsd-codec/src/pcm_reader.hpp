#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsd_codec/decode.hpp"

namespace dsd_codec::decode {

// Turns interleaved stereo integer samples of 2, 3 or 4 bytes, little- or
// big-endian, into normalised frames. Holds only an incomplete frame between pieces;
// one left incomplete at the end of the stream is dropped.
class PcmReader {
public:
    PcmReader(unsigned bytes_per_sample, bool big_endian) noexcept;

    // Appends every frame that `in`, after the bytes waiting from before, completes.
    void read(std::span<const std::uint8_t> in, Output& out);

    using Convert = void (*)(const std::uint8_t* in, std::size_t samples, std::uint8_t* out);

private:

    unsigned frame_;
    Convert convert_;
    std::array<std::uint8_t, 8> partial_{};
    unsigned partial_size_ = 0;
};

}  // namespace dsd_codec::decode
