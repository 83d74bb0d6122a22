/*
 * Builds the class requests that read and set a DAC's sample rate, volume and mute. Each one goes
 * through get or set_cur, which pack a Control into a setup packet and turn host errors into
 * UsbError. probe comes first for volume and mute: the Controls it returns tell the later calls
 * which channels to address and whether there is anything to set.
 */
#include "requests.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/byte_order.hpp"

namespace usb_engine::dac::requests {

namespace {

constexpr std::uint8_t get_type = 0xa1;  // class, interface, device to host
constexpr std::uint8_t set_type = 0x21;  // class, interface, host to device
// A count of 2 bytes and 64 subranges of 12 bytes each: 2 + 64 * 12 = 770.
constexpr std::uint16_t rate_range_bytes = 770;
// A count of 2 bytes, then the lowest value, highest value and resolution of one subrange, 2 bytes
// each.
constexpr std::uint16_t volume_range_bytes = 8;

host::ControlSetup setup(std::uint8_t type, std::uint8_t request, Control control) {
    // Selector and entity go in the high bytes: volume (2) of channel 1 gives 0x0201, and entity
    // 10 on interface 0 gives 0x0a00.
    return {type, request, static_cast<std::uint16_t>(control.selector << 8 | control.channel),
            static_cast<std::uint16_t>(control.entity << 8 | control.interface)};
}

}  // namespace

Result<std::vector<std::uint8_t>> get(host::Device& device, std::uint8_t request, Control control,
                                      std::uint16_t length) {
    std::vector<std::uint8_t> reply;
    auto done = device.control_in(setup(get_type, request, control), length, reply, host::Timeouts{});
    if (!done) return std::unexpected(UsbError::from(done.error()));
    if (reply.size() > length) reply.resize(length);
    return reply;
}

std::optional<std::vector<std::uint8_t>> get_cur(host::Device& device, Control control, std::uint16_t length) {
    auto reply = get(device, cur, control, length);
    // A short reply counts as no answer, so callers can load the value without checking the size
    // again.
    if (!reply || reply->size() != length) return std::nullopt;
    return std::move(*reply);
}

Result<void> set_cur(host::Device& device, Control control, std::span<const std::uint8_t> data) {
    return mapped(device.control_out(setup(set_type, cur, control), data, host::Timeouts{}));
}

Result<std::vector<std::uint32_t>> clock_rates(host::Device& device, const uac2::StereoOutput& output) {
    auto reply = get(device, range, sampling_frequency(output), rate_range_bytes);
    if (!reply) return std::unexpected(reply.error());
    return uac2::replies::clock_rates(*reply);
}

Result<void> set_rate(host::Device& device, const uac2::StereoOutput& output, std::uint32_t rate) {
    std::array<std::uint8_t, 4> bytes{};
    util::store_le(bytes.data(), rate);
    return set_cur(device, sampling_frequency(output), bytes);
}

std::optional<std::uint32_t> rate(host::Device& device, const uac2::StereoOutput& output) {
    auto reply = get_cur(device, sampling_frequency(output), 4);
    if (!reply) return std::nullopt;
    return util::load_le<std::uint32_t>(reply->data());
}

Controls probe(host::Device& device, const uac2::StereoOutput& output) {
    Controls controls;
    controls.control_interface = output.control_interface;
    controls.feature_unit = output.feature_unit;
    if (!output.feature_unit) return controls;
    // Channel 0 is the master. Channels 1 and 2 are tried only when it doesn't answer, so the list
    // never mixes the two and no volume is set twice.
    if (get_cur(device, volume(controls, 0), 2)) {
        controls.volume_channels = {0};
    } else {
        for (std::uint8_t channel : {1, 2}) {
            if (get_cur(device, volume(controls, channel), 2)) controls.volume_channels.push_back(channel);
        }
    }
    if (auto muted = get_cur(device, mute(controls), 1)) controls.mute = (*muted)[0] != 0 ? Mute::on : Mute::off;
    return controls;
}

std::optional<float> volume_db(host::Device& device, const Controls& controls) {
    if (controls.volume_channels.empty()) return std::nullopt;
    auto reply = get_cur(device, volume(controls, controls.volume_channels.front()), 2);
    if (!reply) return std::nullopt;
    // The value is signed, in steps of 1/256 dB: 0xf600 is -2560, which is -10 dB.
    return static_cast<float>(util::load_le<std::int16_t>(reply->data())) / 256.0f;
}

std::optional<uac2::replies::VolumeRange> volume_range(host::Device& device, const Controls& controls) {
    if (controls.volume_channels.empty()) return std::nullopt;
    auto reply = get(device, range, volume(controls, controls.volume_channels.front()), volume_range_bytes);
    if (!reply) return std::nullopt;
    return uac2::replies::volume_range(*reply);
}

std::int16_t volume_value(float db) {
    const float scaled = db * 256.0f;
    // The limits are tested before the cast, because casting a float that doesn't fit the integer
    // is undefined. NaN would pass both tests, so it must be stopped earlier, as set_volume_db
    // does.
    if (scaled >= 32767.0f) return 32767;
    if (scaled < -32767.0f) return -32768;
    // Rounds towards zero: -10.3 dB scales to -2636.8 and is sent as -2636.
    return static_cast<std::int16_t>(std::trunc(scaled));
}

Result<void> set_volume_db(host::Device& device, const Controls& controls, float db) {
    // Here and when the range can't be read, nothing is sent and the result is still success.
    if (!std::isfinite(db)) return {};
    const auto limits = volume_range(device, controls);
    if (!limits) return {};
    // std::clamp needs its lower bound not to exceed the upper one; if the DAC reports them
    // reversed, std::max makes both the lowest value.
    const float clamped = std::clamp(db, limits->lowest_db, std::max(limits->lowest_db, limits->highest_db));
    std::array<std::uint8_t, 2> bytes{};
    util::store_le(bytes.data(), volume_value(clamped));
    for (std::uint8_t channel : controls.volume_channels) {
        // Stops at the first channel that fails; a channel set before it keeps the new volume.
        if (auto set = set_cur(device, volume(controls, channel), bytes); !set) return set;
    }
    return {};
}

Result<void> set_mute(host::Device& device, const Controls& controls, bool on) {
    if (!controls.feature_unit || controls.mute == Mute::none) return {};
    const std::array<std::uint8_t, 1> bytes{static_cast<std::uint8_t>(on ? 1 : 0)};
    return set_cur(device, mute(controls), bytes);
}

}  // namespace usb_engine::dac::requests
