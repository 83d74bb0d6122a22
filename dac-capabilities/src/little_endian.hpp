#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Little-endian fields of USB descriptors and replies; callers check the length.
namespace uac2::detail {

inline std::uint16_t read16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

inline std::uint32_t read32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(read16(d, at)) | (static_cast<std::uint32_t>(read16(d, at + 2)) << 16);
}

}  // namespace uac2::detail
