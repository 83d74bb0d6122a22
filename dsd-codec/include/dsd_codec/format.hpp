#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace dsd_codec {

// The normalised sample stream, in which decoded audio travels inside the app:
// PCM as frames of two 32-bit little-endian left-justified samples (left, right),
// 8 bytes each; DSD as left/right byte pairs, the oldest bit in each byte's most
// significant bit. Either way a sequence of 8-byte groups except at its very end.
inline constexpr std::uint32_t normalised_group = 8;
inline constexpr std::uint32_t normalised_pcm_frame = 8;
inline constexpr std::uint32_t normalised_dsd_pair = 2;

// Silence in the normalised stream and on every wire: for DSD the idle pattern, which a
// DAC plays as quiet in either byte order.
inline constexpr std::uint8_t pcm_silence = 0x00;
inline constexpr std::uint8_t dsd_silence = 0x69;

// What a stream is. For PCM, `rate` is frames per second and `bits` the sample
// width (16, 24 or 32); for native DSD, `rate` is the 1-bit rate of one channel
// (2822400 is 64 x 44.1 kHz) and `bits` is 0.
struct Format {
    std::uint32_t rate = 0;
    bool pcm = true;
    std::uint8_t bits = 0;

    friend constexpr bool operator==(const Format&, const Format&) = default;
};

// The PCM frame rates a stream may have.
inline constexpr std::array<std::uint32_t, 10> pcm_rates{
    44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

// The DSD rates a stream may have: 64, 128, 256, 512 and 1024 times 44.1 kHz.
inline constexpr std::array<std::uint32_t, 5> dsd_rates{
    2822400, 5644800, 11289600, 22579200, 45158400};

constexpr bool is_pcm_rate(std::uint32_t rate) {
    return std::find(pcm_rates.begin(), pcm_rates.end(), rate) != pcm_rates.end();
}

constexpr bool is_dsd_rate(std::uint32_t rate) {
    return std::find(dsd_rates.begin(), dsd_rates.end(), rate) != dsd_rates.end();
}

// The PCM sample widths a stream may have: 16, 24 or 32 bits.
constexpr bool is_pcm_bits(std::uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

}  // namespace dsd_codec
