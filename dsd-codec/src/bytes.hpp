#pragma once

// Small byte helpers of the container readers and the packer.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace dsd_codec::bytes {

// memcpy that takes an empty span, whose data may be null.
inline void copy(std::uint8_t* to, std::span<const std::uint8_t> from) {
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

// Whether the four bytes at p are the identifier `id` (four characters).
inline bool is_id(const std::uint8_t* p, std::string_view id) { return std::memcmp(p, id.data(), 4) == 0; }

}  // namespace dsd_codec::bytes
