#include "pcm_reader.hpp"

#include <algorithm>
#include <cstring>

#include "bytes.hpp"
#include "reader.hpp"

namespace dsd_codec::decode {
namespace {

// value = sample x 2^(32 - 8N): the sample's bytes go to the top of the word.
template <unsigned N, bool Big>
void convert(const std::uint8_t* in, std::size_t samples, std::uint8_t* out) {
    for (std::size_t i = 0; i < samples; ++i, in += N, out += 4) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < N; ++k) {
            std::uint32_t byte = Big ? in[N - 1 - k] : in[k];  // k-th least significant
            v |= byte << (8 * (k + 4 - N));
        }
        bytes::store_le(out, v);
    }
}

template <bool Big>
PcmReader::Convert pick(unsigned n) {
    switch (n) {
        case 2: return convert<2, Big>;
        case 3: return convert<3, Big>;
        default: return convert<4, Big>;
    }
}

}  // namespace

PcmReader::PcmReader(unsigned bytes_per_sample, bool big_endian) noexcept
    : frame_(2 * std::clamp(bytes_per_sample, 2u, 4u)),
      convert_(big_endian ? pick<true>(frame_ / 2) : pick<false>(frame_ / 2)) {}

void PcmReader::read(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    std::size_t frames = (partial_size_ + in.size()) / frame_;
    if (frames == 0) {
        bytes::copy(partial_.data() + partial_size_, in);
        partial_size_ += static_cast<unsigned>(in.size());
        return;
    }
    std::uint8_t* p = grow(out, frames * 8);
    if (partial_size_ > 0) {
        std::size_t take = frame_ - partial_size_;
        std::memcpy(partial_.data() + partial_size_, in.data(), take);
        convert_(partial_.data(), 2, p);
        p += 8;
        in = in.subspan(take);
        partial_size_ = 0;
        --frames;
    }
    convert_(in.data(), frames * 2, p);
    in = in.subspan(frames * frame_);
    bytes::copy(partial_.data(), in);
    partial_size_ = static_cast<unsigned>(in.size());
}

}  // namespace dsd_codec::decode
