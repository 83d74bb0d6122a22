#pragma once

#include <cstdint>

namespace dsd_codec {

// What a stream is. For PCM, `rate` is frames per second and `bits` the sample
// width (16, 24 or 32); for native DSD, `rate` is the 1-bit rate of one channel
// (2822400 is 64 x 44.1 kHz) and `bits` is 0.
struct Format {
    std::uint32_t rate = 0;
    bool pcm = true;
    std::uint8_t bits = 0;

    friend constexpr bool operator==(const Format&, const Format&) = default;
};

}  // namespace dsd_codec
