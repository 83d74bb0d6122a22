/*
 * Interleaves left and right bytes, with optional bit reversal, and widens 24-bit samples, using
 * vector instructions chosen by CPU checks on each call. The two public functions pass the work to
 * helpers built for SSSE3 or AVX2, which may run only after the matching check succeeds. Work goes
 * from the front in whole vectors, and the count returned tells the caller where to resume in both
 * input and output. Loads and stores are unaligned, so the pointers need no particular alignment.
 */
#include "simd.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dsd_codec::simd {

#if defined(__x86_64__)
namespace {

// SSSE3's byte shuffle does both jobs: a 16-entry table lookup per nibble for the
// bit reversal, and the 24-to-32-bit spread; AVX2 does the DSF one twice as wide.
// Most x86-64 CPUs have them, but the baseline doesn't, so they are chosen at run time.
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// Reverses each nibble by table lookup, then swaps the two. For 0x12 the low nibble 2 gives 4 and
// the high nibble 1 gives 8, so the result is 0x48.
__attribute__((target("ssse3"))) inline __m128i reverse_bits(__m128i x) {
    const __m128i reversed_nibbles = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3,
                                                   0xB, 0x7, 0xF);
    const __m128i low = _mm_set1_epi8(0x0F);
    __m128i from_low = _mm_shuffle_epi8(reversed_nibbles, _mm_and_si128(x, low));
    // The shift works on 16-bit lanes and drags in bits from the neighbouring byte; the mask
    // removes them. It also keeps the index's top bit clear, which would make the shuffle return
    // zero.
    __m128i from_high = _mm_shuffle_epi8(reversed_nibbles, _mm_and_si128(_mm_srli_epi16(x, 4), low));
    return _mm_or_si128(_mm_slli_epi16(from_low, 4), from_high);  // from_low < 16: no carry between bytes
}

// Returns a multiple of 16, or 0 when `count` is below 16. Each step reads 16 bytes per channel
// and writes 32, so `out` needs two bytes for every pair.
template <bool Reverse>
__attribute__((target("ssse3"))) std::size_t interleave_ssse3(const std::uint8_t* left, const std::uint8_t* right,
                                                               std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        if constexpr (Reverse) {
            l = reverse_bits(l);
            r = reverse_bits(r);
        }
        // The low unpack gives pairs 0-7 and the high one pairs 8-15, so storing them in this
        // order keeps the stream in sequence.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(l, r));
    }
    return i;
}

__attribute__((target("avx2"))) inline __m256i reverse_bits(__m256i x) {
    // The table is written twice because the AVX2 shuffle looks up each 16-byte half only within
    // that same half.
    const __m256i reversed_nibbles = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3,
                                                      0xB, 0x7, 0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9,
                                                      0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
    const __m256i low = _mm256_set1_epi8(0x0F);
    __m256i from_low = _mm256_shuffle_epi8(reversed_nibbles, _mm256_and_si256(x, low));
    __m256i from_high = _mm256_shuffle_epi8(reversed_nibbles, _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
    return _mm256_or_si256(_mm256_slli_epi16(from_low, 4), from_high);
}

// The same 32 bytes at a time; AVX2 unpacks within each 16-byte half, so the halves
// are put back in order before the stores.
template <bool Reverse>
__attribute__((target("avx2"))) std::size_t interleave_avx2(const std::uint8_t* left, const std::uint8_t* right,
                                                             std::size_t count, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i));
        __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i));
        if constexpr (Reverse) {
            l = reverse_bits(l);
            r = reverse_bits(r);
        }
        __m256i low = _mm256_unpacklo_epi8(l, r);   // pairs 0-7 | 16-23
        __m256i high = _mm256_unpackhi_epi8(l, r);  // pairs 8-15 | 24-31
        // Selector 0x20 joins the lower halves, pairs 0-7 and 8-15; 0x31 joins the upper halves,
        // pairs 16-23 and 24-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32), _mm256_permute2x128_si256(low, high, 0x31));
    }
    return i;
}

// Four samples from each 16-byte load, of which 12 bytes are used: the loop stops
// while 16 bytes are still there to read.
__attribute__((target("ssse3"))) std::size_t widen24_ssse3(const std::uint8_t* in, std::size_t samples,
                                                            bool big_endian, std::uint8_t* out) {
    // An index of -1 writes a zero byte, which becomes the lowest byte of the word. Big-endian 12
    // 34 56 comes out as 00 56 34 12, and little-endian 56 34 12 gives the same.
    const __m128i spread = big_endian ? _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9)
                                      : _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    std::size_t i = 0;
    // Five samples are 15 bytes, so none is done here; six are 18 bytes, which allow one step of
    // four and leave two to the caller.
    for (; 3 * i + 16 <= 3 * samples; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(x, spread));
    }
    return i;
}

}  // namespace

std::size_t interleave(const std::uint8_t* left, const std::uint8_t* right, std::size_t count, bool reverse,
                       std::uint8_t* out) {
    // AVX2 goes first and SSSE3 continues where it stopped. With 50 pairs, AVX2 does 32 and SSSE3
    // another 16, so 48 is returned and the caller does the last 2.
    std::size_t done = 0;
    if (has_avx2()) {
        done = reverse ? interleave_avx2<true>(left, right, count, out) : interleave_avx2<false>(left, right, count, out);
    }
    if (!has_ssse3()) return done;
    return done + (reverse ? interleave_ssse3<true>(left + done, right + done, count - done, out + 2 * done)
                           : interleave_ssse3<false>(left + done, right + done, count - done, out + 2 * done));
}

std::size_t widen24(const std::uint8_t* in, std::size_t samples, bool big_endian, std::uint8_t* out) {
    // Returning 0 means that nothing was written, so the caller's loop converts every sample.
    if (!has_ssse3()) return 0;
    return widen24_ssse3(in, samples, big_endian, out);
}

#else

std::size_t interleave(const std::uint8_t*, const std::uint8_t*, std::size_t, bool, std::uint8_t*) { return 0; }
std::size_t widen24(const std::uint8_t*, std::size_t, bool, std::uint8_t*) { return 0; }

#endif

}  // namespace dsd_codec::simd
