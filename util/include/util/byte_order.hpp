#pragma once

// Numbers in a fixed byte order, whatever the host's own: USB descriptors, requests and
// feedback, the containers' headers and samples, the wire layouts, the link's messages.
// Callers check the length before a load.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <vector>

namespace util {

template <std::integral T>
inline T load_le(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

template <std::integral T>
inline T load_be(const std::uint8_t* p) noexcept {
    return std::byteswap(load_le<T>(p));
}

template <std::integral T>
inline void store_le(std::uint8_t* p, T v) noexcept {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, sizeof v);
}

template <std::integral T>
inline void append_le(std::vector<std::uint8_t>& out, T v) {
    const auto at = out.size();
    out.resize(at + sizeof v);
    store_le(out.data() + at, v);
}

}  // namespace util
