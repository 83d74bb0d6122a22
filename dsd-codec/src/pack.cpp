#include "dsd_codec/pack.hpp"

#include <algorithm>

#include "bytes.hpp"
#include "vectorise.hpp"

namespace dsd_codec::pack {
namespace {

// One group x0..x7 is four DSD pairs L0 R0 L1 R1 L2 R2 L3 R3; both DSD wires want
// each channel's four bytes together: L0 L1 L2 L3 R0 R1 R2 R3, or each subslot
// the other way round.
struct PackDsdBe {
    static constexpr std::size_t frame = 8;
    void operator()(const std::uint8_t* __restrict in, std::uint8_t* __restrict out) const {
        for (unsigned k = 0; k < 4; ++k) {
            out[k] = in[2 * k];
            out[4 + k] = in[2 * k + 1];
        }
    }
};

struct PackDsdLe {
    static constexpr std::size_t frame = 8;
    void operator()(const std::uint8_t* __restrict in, std::uint8_t* __restrict out) const {
        for (unsigned k = 0; k < 4; ++k) {
            out[3 - k] = in[2 * k];
            out[7 - k] = in[2 * k + 1];
        }
    }
};

// PCM keeps the top `Subslot` bytes of each left-justified sample: never rounded.
template <std::size_t Subslot>
struct PackPcm {
    static constexpr std::size_t frame = 2 * Subslot;
    void operator()(const std::uint8_t* __restrict in, std::uint8_t* __restrict out) const {
        for (unsigned k = 0; k < Subslot; ++k) {
            out[k] = in[4 - Subslot + k];
            out[Subslot + k] = in[8 - Subslot + k];
        }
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
DSD_CODEC_INLINE void pack_groups(const std::uint8_t* __restrict in, std::size_t groups, std::uint8_t* __restrict out) {
    Pack pack;
    for (std::size_t i = 0; i < groups; ++i) pack(in + 8 * i, out + Pack::frame * i);
}

DSD_CODEC_VECTORISED void pack_dsd_be(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    pack_groups<PackDsdBe>(in, groups, out);
}
DSD_CODEC_VECTORISED void pack_dsd_le(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    pack_groups<PackDsdLe>(in, groups, out);
}
DSD_CODEC_VECTORISED void pack_pcm3(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    pack_groups<PackPcm<3>>(in, groups, out);
}
DSD_CODEC_VECTORISED void pack_pcm2(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    pack_groups<PackPcm<2>>(in, groups, out);
}

// Packs whole groups for `wire` at `out`.
void pack_groups_into(const Wire& wire, const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
    if (groups == 0) return;
    std::visit(util::overloaded{[&](DsdU32Be) { pack_dsd_be(in, groups, out); },
                                [&](DsdU32Le) { pack_dsd_le(in, groups, out); },
                                [&](Pcm pcm) {
                                    switch (pcm.subslot) {
                                        case 2: return pack_pcm2(in, groups, out);
                                        case 3: return pack_pcm3(in, groups, out);
                                        // The stream as it is.
                                        case 4: return bytes::copy(out, std::span(in, groups * 8));
                                        default: return pack_pcm_any(in, groups, pcm.subslot, out);
                                    }
                                }},
               wire);
}

}  // namespace

void Packer::push(std::span<const std::uint8_t> normalised, Output out) {
    // Grows the output once, by exactly what is written into it.
    std::uint8_t* p = out.grow((pending_size_ + normalised.size()) / 8 * frame_size(wire_));
    if (pending_size_ > 0) {
        std::size_t take = std::min<std::size_t>(8 - pending_size_, normalised.size());
        bytes::copy(pending_.data() + pending_size_, normalised.first(take));
        pending_size_ = static_cast<std::uint8_t>(pending_size_ + take);
        normalised = normalised.subspan(take);
        if (pending_size_ < 8) return;
        pack_groups_into(wire_, pending_.data(), 1, p);
        p += frame_size(wire_);
        pending_size_ = 0;
    }
    std::size_t groups = normalised.size() / 8;
    pack_groups_into(wire_, normalised.data(), groups, p);
    normalised = normalised.subspan(groups * 8);
    bytes::copy(pending_.data(), normalised);
    pending_size_ = static_cast<std::uint8_t>(normalised.size());
}

void Packer::flush(Output out) {
    if (pending_size_ == 0) return;
    std::fill(pending_.begin() + pending_size_, pending_.end(), silence(wire_));
    pack_groups_into(wire_, pending_.data(), 1, out.grow(frame_size(wire_)));
    pending_size_ = 0;
}

}  // namespace dsd_codec::pack
