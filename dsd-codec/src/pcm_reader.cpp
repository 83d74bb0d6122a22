/*
 * Turns stored integer samples into 4-byte little-endian words, two per stereo frame, whatever the
 * sizes of the pieces they arrive in. The constructor picks one conversion function from the width
 * and byte order, and each read runs it over the whole frames now available. Bytes of a split
 * frame wait in partial_, and between calls there are always fewer than frame_ of them, which the
 * arithmetic in read relies on.
 */
#include "pcm_reader.hpp"

#include <algorithm>
#include <cstring>

#include "bytes.hpp"
#include "util/byte_order.hpp"
#include "reader.hpp"
#include "simd.hpp"
#include "vectorise.hpp"

namespace dsd_codec::decode {
namespace {

// value = sample x 2^(32 - 8N): the sample's bytes go to the top of the word, the
// most significant last.
template <unsigned N, bool Big>
DSD_CODEC_INLINE void convert(const std::uint8_t* __restrict in, std::size_t samples, std::uint8_t* __restrict out) {
    // Each width in the form that the compiler vectorises best.
    if constexpr (N == 4 && !Big) {
        bytes::copy(out, std::span(in, 4 * samples));
    } else if constexpr (N == 4) {
        for (std::size_t i = 0; i < samples; ++i) util::store_le(out + 4 * i, util::load_be<std::uint32_t>(in + 4 * i));
    } else if constexpr (N == 2) {
        for (std::size_t i = 0; i < samples; ++i) {
            // Big-endian bytes 12 34 load as 0x3412, swap to 0x1234, shift to 0x12340000 and are
            // stored as 00 00 34 12.
            auto v = util::load_le<std::uint16_t>(in + 2 * i);
            if constexpr (Big) v = std::byteswap(v);
            util::store_le(out + 4 * i, std::uint32_t{v} << 16);
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i) {
            // With N = 3 and big-endian input, 12 34 56 becomes 00 56 34 12: one zero byte, then
            // the sample's bytes reversed.
            for (unsigned k = 0; k < 4 - N; ++k) out[4 * i + k] = 0;
            for (unsigned k = 0; k < N; ++k) out[4 * i + 4 - N + k] = in[N * i + (Big ? N - 1 - k : k)];
        }
    }
}

DSD_CODEC_VECTORISED void convert_le16(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    convert<2, false>(in, samples, out);
}
DSD_CODEC_VECTORISED void convert_le24(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    // The vector code may do none, some or all of the samples; the plain loop resumes 3 bytes
    // further in the input and 4 in the output for each one done.
    std::size_t done = simd::widen24(in, samples, false, out);
    convert<3, false>(in + 3 * done, samples - done, out + 4 * done);
}
void convert_le32(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    convert<4, false>(in, samples, out);
}
DSD_CODEC_VECTORISED void convert_be16(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    convert<2, true>(in, samples, out);
}
DSD_CODEC_VECTORISED void convert_be24(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    std::size_t done = simd::widen24(in, samples, true, out);
    convert<3, true>(in + 3 * done, samples - done, out + 4 * done);
}
DSD_CODEC_VECTORISED void convert_be32(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    convert<4, true>(in, samples, out);
}

PcmReader::Convert pick(unsigned n, bool big) {
    switch (n) {
        case 2: return big ? convert_be16 : convert_le16;
        case 3: return big ? convert_be24 : convert_le24;
        default: return big ? convert_be32 : convert_le32;
    }
}

}  // namespace

// The clamp keeps a frame within the 8 bytes of partial_ and the width within what pick handles.
// convert_ is computed from frame_, so frame_ must stay declared before it.
PcmReader::PcmReader(unsigned bytes_per_sample, bool big_endian) noexcept
    : frame_(2 * std::clamp(bytes_per_sample, 2u, 4u)),
      convert_(pick(frame_ / 2, big_endian)) {}

void PcmReader::read(std::span<const std::uint8_t> in, Output& out) {
    // With 6-byte frames, 4 bytes waiting and 9 arriving make 2 frames: 2 new bytes complete the
    // first, 6 form the second and 1 is kept.
    std::size_t frames = (partial_size_ + in.size()) / frame_;
    if (frames == 0) {
        bytes::copy(partial_.data() + partial_size_, in);
        partial_size_ += static_cast<unsigned>(in.size());
        return;
    }
    std::uint8_t* p = out.grow(frames * 8);
    if (partial_size_ > 0) {
        // At least one frame can be completed here, so `in` is sure to hold these bytes.
        std::size_t take = frame_ - partial_size_;
        std::memcpy(partial_.data() + partial_size_, in.data(), take);
        // Two samples are too few for the 16-byte loads of widen24, so nothing is read beyond
        // partial_.
        convert_(partial_.data(), 2, p);
        p += 8;
        in = in.subspan(take);
        partial_size_ = 0;
        --frames;
    }
    convert_(in.data(), frames * 2, p);
    in = in.subspan(frames * frame_);
    // Less than a frame is left, and partial_ is free by now, so the rest goes to its start.
    bytes::copy(partial_.data(), in);
    partial_size_ = static_cast<unsigned>(in.size());
}

}  // namespace dsd_codec::decode
