#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "dsd_codec/format.hpp"
#include "util/overloaded.hpp"

namespace dsd_codec::pack {

// 32-bit DSD subslots, left then right, the oldest DSD byte first on the wire.
struct DsdU32Be {
    friend constexpr bool operator==(DsdU32Be, DsdU32Be) = default;
};

// The same with each subslot's byte order reversed: the oldest byte last.
struct DsdU32Le {
    friend constexpr bool operator==(DsdU32Le, DsdU32Le) = default;
};

// Two little-endian PCM subslots, left then right.
struct Pcm {
    std::uint8_t subslot = 4;  // bytes per sample on the wire: 2, 3 or 4
    std::uint8_t bits = 32;    // the setting's bit resolution
    friend constexpr bool operator==(Pcm, Pcm) = default;
};

// The byte layout of one USB audio frame that the DAC takes.
using Wire = std::variant<DsdU32Be, DsdU32Le, Pcm>;

constexpr bool is_dsd(const Wire& wire) {
    return std::visit(util::overloaded{[](DsdU32Be) { return true; }, [](DsdU32Le) { return true; },
                                       [](Pcm) { return false; }},
                      wire);
}

// The byte that fills the wire with silence.
constexpr std::uint8_t silence(const Wire& wire) { return is_dsd(wire) ? dsd_silence : pcm_silence; }

// Bytes of one USB audio frame.
constexpr std::uint32_t frame_size(const Wire& wire) {
    return std::visit(util::overloaded{[](DsdU32Be) { return 8u; }, [](DsdU32Le) { return 8u; },
                                       [](Pcm pcm) { return 2u * pcm.subslot; }},
                      wire);
}

// The name users see: "DSD_U32_BE", "DSD_U32_LE" or "PCM".
constexpr std::string_view display_name(const Wire& wire) {
    return std::visit(util::overloaded{[](DsdU32Be) { return std::string_view("DSD_U32_BE"); },
                                       [](DsdU32Le) { return std::string_view("DSD_U32_LE"); },
                                       [](Pcm) { return std::string_view("PCM"); }},
                      wire);
}

}  // namespace dsd_codec::pack
