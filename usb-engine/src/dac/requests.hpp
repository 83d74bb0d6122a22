#pragma once

// Class requests to a DAC's audio control interface, and the controls built on them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uac2/descriptor.hpp"
#include "uac2/replies.hpp"
#include "usb_engine/dac/error.hpp"
#include "usb_engine/dac/link.hpp"
#include "usb_engine/host.hpp"

namespace usb_engine::dac::requests {

inline constexpr std::uint8_t cur = 0x01;
inline constexpr std::uint8_t range = 0x02;

// A control of an entity: the unit or clock it belongs to and its selector.
struct Control {
    std::uint8_t entity = 0;
    std::uint8_t selector = 0;
    std::uint8_t channel = 0;
    std::uint8_t interface = 0;  // the audio control interface
};

inline Control sampling_frequency(const uac2::StereoOutput& output) {
    return {output.clock_source, 0x01, 0, output.control_interface};
}
inline Control volume(const Controls& controls, std::uint8_t channel) {
    return {controls.feature_unit.value_or(0), 0x02, channel, controls.control_interface};
}
inline Control mute(const Controls& controls) {
    return {controls.feature_unit.value_or(0), 0x01, 0, controls.control_interface};
}

// A GET of up to `length` bytes: what came back.
Result<std::vector<std::uint8_t>> get(host::Device& device, std::uint8_t request, Control control,
                                      std::uint16_t length);
// A GET CUR that answers exactly `length` bytes, or none.
std::optional<std::vector<std::uint8_t>> get_cur(host::Device& device, Control control, std::uint16_t length);
Result<void> set_cur(host::Device& device, Control control, std::span<const std::uint8_t> data);

Result<std::vector<std::uint32_t>> clock_rates(host::Device& device, const uac2::StereoOutput& output);
Result<void> set_rate(host::Device& device, const uac2::StereoOutput& output, std::uint32_t rate);
std::optional<std::uint32_t> rate(host::Device& device, const uac2::StereoOutput& output);

// Which volume channels and mute the feature unit answers for.
Controls probe(host::Device& device, const uac2::StereoOutput& output);

std::optional<float> volume_db(host::Device& device, const Controls& controls);
std::optional<uac2::replies::VolumeRange> volume_range(host::Device& device, const Controls& controls);
Result<void> set_volume_db(host::Device& device, const Controls& controls, float db);
Result<void> set_mute(host::Device& device, const Controls& controls, bool on);

// The 1/256 dB value sent for a volume already inside the DAC's range.
std::int16_t volume_value(float db);

}  // namespace usb_engine::dac::requests
