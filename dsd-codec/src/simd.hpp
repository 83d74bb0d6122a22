#pragma once

// Sample loops that the compiler doesn't vectorise well on its own, written with
// vector instructions where the CPU has them. Each does a leading part of its input
// and returns how many elements it did; the caller's plain loop does the rest (all
// of it where there are no such instructions).

#include <cstddef>
#include <cstdint>

namespace dsd_codec::simd {

// DSF: byte pairs (left[i], right[i]), each byte's bit order turned round when `reverse`.
std::size_t interleave(const std::uint8_t* left, const std::uint8_t* right, std::size_t count, bool reverse,
                       std::uint8_t* out);

// 24-bit samples, little- or big-endian, to left-justified 32-bit little-endian words.
std::size_t widen24(const std::uint8_t* in, std::size_t samples, bool big_endian, std::uint8_t* out);

}  // namespace dsd_codec::simd
