/*
 * Cuts one configuration's descriptors out of a device's raw descriptor bytes by stepping from one
 * wTotalLength to the next.
 */
#include "usb_engine/published.hpp"

#include "util/byte_order.hpp"

namespace usb_engine::published {

namespace {

constexpr std::size_t device_descriptor_bytes = 18;
constexpr std::size_t configuration_header_bytes = 4;  // bLength, bDescriptorType, wTotalLength

}  // namespace

std::optional<std::vector<std::uint8_t>> configuration(std::span<const std::uint8_t> descriptors,
                                                       std::uint8_t index) {
    if (descriptors.size() < device_descriptor_bytes) return std::nullopt;
    auto rest = descriptors.subspan(device_descriptor_bytes);
    // `index` is the position in the data, from 0. With configurations of 100 and 60 bytes, index
    // 1 skips 100 and returns the 60 after them.
    for (unsigned k = 0;; ++k) {
        if (rest.size() < configuration_header_bytes) return std::nullopt;
        const std::size_t total = util::load_le<std::uint16_t>(rest.data() + 2);
        // The lower bound also makes sure that each step moves forward.
        if (total < configuration_header_bytes || total > rest.size()) return std::nullopt;
        if (k == index) return std::vector<std::uint8_t>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(total));
        rest = rest.subspan(total);
    }
}

}  // namespace usb_engine::published
