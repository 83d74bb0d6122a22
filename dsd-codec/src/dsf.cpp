// DSF: a fixed 92-byte header, then the audio as pairs of blocks, one block per
// channel. Whole block pairs go straight from the piece into the output; only a pair
// cut by a piece boundary is gathered.

#include <algorithm>

#include "bytes.hpp"
#include "util/byte_order.hpp"
#include "gather.hpp"
#include "reader.hpp"
#include "simd.hpp"
#include "vectorise.hpp"

namespace dsd_codec::decode {
namespace {

constexpr std::size_t header_size = 92;
constexpr std::uint32_t max_block_size = 65536;

// Turns round the bit order of a byte; plain byte arithmetic, which vectorises.
DSD_CODEC_INLINE std::uint8_t reverse_bits(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b >> 4) | (b << 4));
    b = static_cast<std::uint8_t>(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    return static_cast<std::uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
}

// Byte pairs (left[i], right[i]) for i < count; bytes stored least significant bit
// first are turned round so that the oldest bit is the most significant.
template <bool Reverse>
DSD_CODEC_INLINE void interleave(const std::uint8_t* __restrict left, const std::uint8_t* __restrict right,
                                 std::size_t count, std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = Reverse ? reverse_bits(left[i]) : left[i];
        out[2 * i + 1] = Reverse ? reverse_bits(right[i]) : right[i];
    }
}

DSD_CODEC_VECTORISED void interleave_reversed(const std::uint8_t* left, const std::uint8_t* right, std::size_t count,
                                              std::uint8_t* out) {
    interleave<true>(left, right, count, out);
}
DSD_CODEC_VECTORISED void interleave_as_stored(const std::uint8_t* left, const std::uint8_t* right, std::size_t count,
                                               std::uint8_t* out) {
    interleave<false>(left, right, count, out);
}

class DsfReader final : public Reader {
public:
    Result push(std::span<const std::uint8_t> in, Output& out) override {
        if (!info_) {
            if (!gather_.fill(in, header_size)) return {};
            auto header = read_header(gather_.data());
            gather_.clear();
            if (!header) return header;
        }
        if (left_ == 0) return {};  // the last block's padding and any metadata after the audio

        std::size_t pair = 2 * std::size_t{block_};
        std::uint64_t complete = (gather_.size() + in.size()) / pair;
        std::uint8_t* p = out.grow(2 * std::min(complete * block_, left_));
        if (gather_.size() > 0) {
            if (!gather_.fill(in, pair)) return {};
            emit(gather_.data(), block_, p);
            gather_.clear();
        }
        while (left_ > 0 && in.size() >= pair) {
            emit(in.data(), block_, p);
            in = in.subspan(pair);
        }
        if (left_ > 0) gather_.fill(in, pair);
        return {};
    }

    Result finish(Output& out) override {
        if (!info_) return std::unexpected(DecodeError::ended_early());
        if (left_ > 0 && gather_.size() >= block_) {
            // The whole left block arrived; the right one only in part.
            std::uint8_t* p = out.grow(2 * std::min<std::uint64_t>(gather_.size() - block_, left_));
            emit(gather_.data(), gather_.size() - block_, p);
        }
        gather_.clear();
        if (left_ > 0) return std::unexpected(DecodeError::ended_early());
        return {};
    }

    std::optional<Info> info() const override { return info_; }

private:
    Result read_header(const std::uint8_t* h) {
        using util::load_le;
        if (!bytes::is_id(h, "DSD ")) return std::unexpected(DecodeError::wrong_type());
        if (!bytes::is_id(h + 28, "fmt ") || !bytes::is_id(h + 80, "data"))
            return std::unexpected(DecodeError::damaged("DSF chunks"));
        if (load_le<std::uint32_t>(h + 44) != 0) return std::unexpected(DecodeError::unsupported("compressed DSF"));
        if (load_le<std::uint32_t>(h + 52) != 2) return std::unexpected(DecodeError::unsupported("only stereo is supported"));
        std::uint32_t rate = load_le<std::uint32_t>(h + 56);
        if (!is_dsd_rate(rate)) return std::unexpected(DecodeError::unsupported("DSD rate"));
        std::uint32_t bits = load_le<std::uint32_t>(h + 60);
        if (bits != 1 && bits != 8) return std::unexpected(DecodeError::damaged("bits per sample"));
        std::uint32_t block = load_le<std::uint32_t>(h + 72);
        if (block > max_block_size) return std::unexpected(DecodeError::unsupported("block size"));
        std::uint64_t samples = load_le<std::uint64_t>(h + 64);
        std::uint64_t data_size = std::max<std::uint64_t>(load_le<std::uint64_t>(h + 84), 12);
        std::uint64_t length = std::min(samples / 8, (data_size - 12) / 2);
        if (block == 0 || length == 0) return std::unexpected(DecodeError::damaged("no audio"));
        block_ = block;
        lsb_first_ = bits == 1;
        left_ = length;
        info_ = Info{length, Format{rate, false, 0}};
        return {};
    }

    // Writes the pairs of one block pair (at most `count` of them, and no more than
    // are still to come) and advances `out`.
    void emit(const std::uint8_t* pair, std::size_t count, std::uint8_t*& out) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
        std::size_t done = simd::interleave(pair, pair + block_, n, lsb_first_, out);
        (lsb_first_ ? interleave_reversed : interleave_as_stored)(pair + done, pair + block_ + done, n - done,
                                                                  out + 2 * done);
        out += 2 * n;
        left_ -= n;
    }

    Gather gather_;
    std::optional<Info> info_;
    std::uint32_t block_ = 0;  // bytes per channel in one block
    std::uint64_t left_ = 0;   // bytes per channel still to emit
    bool lsb_first_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_dsf_reader() { return std::make_unique<DsfReader>(); }

}  // namespace dsd_codec::decode
