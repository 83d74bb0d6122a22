#include "dsd_codec/pack.hpp"

#include <algorithm>
#include <cstring>

#include "bytes.hpp"

namespace dsd_codec::pack {
namespace {

// One group x0..x7 is four DSD pairs L0 R0 L1 R1 L2 R2 L3 R3; both DSD wires want
// each channel's four bytes together. Read as a little-endian word, two swaps of
// the middle bytes and words give L0 L1 L2 L3 R0 R1 R2 R3.
inline std::uint64_t separate_channels(std::uint64_t x) {
    std::uint64_t t = ((x >> 8) ^ x) & 0x0000FF000000FF00u;
    x ^= t ^ (t << 8);
    t = ((x >> 16) ^ x) & 0x00000000FFFF0000u;
    return x ^ t ^ (t << 16);
}

struct PackDsdBe {
    static constexpr std::size_t frame = 8;
    void operator()(const std::uint8_t* in, std::uint8_t* out) const {
        bytes::store_le(out, separate_channels(bytes::load_le<std::uint64_t>(in)));
    }
};

struct PackDsdLe {
    static constexpr std::size_t frame = 8;
    void operator()(const std::uint8_t* in, std::uint8_t* out) const {
        // Reversing the whole word and swapping its halves reverses each subslot.
        std::uint64_t x = std::byteswap(separate_channels(bytes::load_le<std::uint64_t>(in)));
        bytes::store_le(out, (x << 32) | (x >> 32));
    }
};

// PCM keeps the top `Subslot` bytes of each left-justified sample: never rounded.
template <std::size_t Subslot>
struct PackPcm {
    static constexpr std::size_t frame = 2 * Subslot;
    void operator()(const std::uint8_t* in, std::uint8_t* out) const {
        std::memcpy(out, in + 4 - Subslot, Subslot);
        std::memcpy(out + Subslot, in + 8 - Subslot, Subslot);
    }
};

// Any other subslot size (none that a DAC setting passes): the sample's top bytes,
// below them zeros when the subslot is wider than the sample.
void pack_pcm_any(const std::uint8_t* in, std::size_t groups, std::size_t subslot, std::uint8_t* out) {
    for (std::size_t i = 0; i < 2 * groups; ++i, in += 4) {
        for (std::size_t b = 0; b < subslot; ++b) {
            std::size_t from = b + 4;  // byte b of the subslot is byte b + 4 - subslot of the sample
            *out++ = from >= subslot && from - subslot < 4 ? in[from - subslot] : 0;
        }
    }
}

template <typename Pack>
void pack_groups(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    Pack pack;
    for (std::size_t i = 0; i < groups; ++i) pack(in + 8 * i, out + Pack::frame * i);
}

// Packs whole groups for `wire` onto the end of `out`, growing it once.
void pack_onto(const Wire& wire, const std::uint8_t* in, std::size_t groups, std::vector<std::uint8_t>& out) {
    if (groups == 0) return;
    std::size_t at = out.size();
    out.resize(at + groups * frame_size(wire));
    std::uint8_t* p = out.data() + at;
    if (std::holds_alternative<DsdU32Be>(wire)) return pack_groups<PackDsdBe>(in, groups, p);
    if (std::holds_alternative<DsdU32Le>(wire)) return pack_groups<PackDsdLe>(in, groups, p);
    switch (std::uint8_t subslot = std::get<Pcm>(wire).subslot) {
        case 2: return pack_groups<PackPcm<2>>(in, groups, p);
        case 3: return pack_groups<PackPcm<3>>(in, groups, p);
        case 4: std::memcpy(p, in, groups * 8); return;  // the stream as it is
        default: return pack_pcm_any(in, groups, subslot, p);
    }
}

}  // namespace

void Packer::push(std::span<const std::uint8_t> normalised, std::vector<std::uint8_t>& out) {
    if (pending_size_ > 0) {
        std::size_t take = std::min<std::size_t>(8 - pending_size_, normalised.size());
        bytes::copy(pending_.data() + pending_size_, normalised.first(take));
        pending_size_ = static_cast<std::uint8_t>(pending_size_ + take);
        normalised = normalised.subspan(take);
        if (pending_size_ < 8) return;
        pack_onto(wire_, pending_.data(), 1, out);
        pending_size_ = 0;
    }
    std::size_t groups = normalised.size() / 8;
    pack_onto(wire_, normalised.data(), groups, out);
    normalised = normalised.subspan(groups * 8);
    bytes::copy(pending_.data(), normalised);
    pending_size_ = static_cast<std::uint8_t>(normalised.size());
}

void Packer::flush(std::vector<std::uint8_t>& out) {
    if (pending_size_ == 0) return;
    std::uint8_t fill = is_dsd(wire_) ? 0x69 : 0x00;
    std::fill(pending_.begin() + pending_size_, pending_.end(), fill);
    pack_onto(wire_, pending_.data(), 1, out);
    pending_size_ = 0;
}

}  // namespace dsd_codec::pack
