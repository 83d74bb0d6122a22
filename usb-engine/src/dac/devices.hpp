#pragma once

// Finding DACs among the host's USB devices.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "usb_engine/dac/dac.hpp"
#include "usb_engine/dac/error.hpp"
#include "usb_engine/host.hpp"

namespace usb_engine::dac::devices {

// The device now at this location; NoDac when there is none.
Result<std::shared_ptr<host::Device>> find(host::Host& host, std::uint32_t location);

// The device as a listing shows it, or none when it is not a high-speed UAC2 stereo
// output that tells who it is.
std::optional<Found> describe(host::Device& device);

// The product name as shown: control characters removed, at most 64 characters, and
// "USB DAC" when nothing but white space is left.
std::string display_name(const std::optional<std::string>& product_name);

}  // namespace usb_engine::dac::devices
