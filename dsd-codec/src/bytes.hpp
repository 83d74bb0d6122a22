#pragma once

// Fixed-order loads and stores of the containers' and wires' numbers, whatever
// the host's byte order.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace dsd_codec::bytes {

template <typename T>
inline T load_le(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

template <typename T>
inline T load_be(const std::uint8_t* p) {
    return std::byteswap(load_le<T>(p));
}

template <typename T>
inline void store_le(std::uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, sizeof v);
}

// memcpy that takes an empty span, whose data may be null.
inline void copy(std::uint8_t* to, std::span<const std::uint8_t> from) {
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

// Whether the four bytes at p are the identifier `id` (four characters).
inline bool is_id(const std::uint8_t* p, std::string_view id) { return std::memcmp(p, id.data(), 4) == 0; }

}  // namespace dsd_codec::bytes
