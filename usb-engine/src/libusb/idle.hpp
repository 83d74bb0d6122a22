#pragma once

// Class requests to a DAC's audio control interface while the kernel's sound driver
// holds it, answered from what the driver published of the DAC on its ALSA card: the
// clock source's RANGE of sampling frequencies, and the feature unit's volume (CUR and
// RANGE, per channel) and mute (CUR). Setting the volume or mute goes through the card
// to the DAC, as any mixer would. Anything else stalls, as the DAC would for a request
// it doesn't know.

#include <cstdint>
#include <span>
#include <vector>

#include "alsa.hpp"
#include "uac2/descriptor.hpp"
#include "usb_engine/host.hpp"

namespace usb_engine::libusb::idle {

host::Result<void> control_in(alsa::Card& card, const uac2::StereoOutput& output, const host::ControlSetup& setup,
                              std::uint16_t length, std::vector<std::uint8_t>& reply);
host::Result<void> control_out(alsa::Card& card, const uac2::StereoOutput& output, const host::ControlSetup& setup,
                               std::span<const std::uint8_t> data);

}  // namespace usb_engine::libusb::idle
