/*
 * Takes a USB DAC from the system, readies it for streaming and starts the stream; a DAC still
 * owned by the system can also be inspected and have its volume set. Taking has two phases:
 * `capture` reads the volume and detaches the device, then `open_captured` opens it, selects its
 * configuration, opens its interfaces and puts the volume back. `Dac::take` drives both in one
 * retry loop on the host's clock. The result lives in a `Link`, whose `streaming` flag admits one
 * stream at a time. Errors travel as `UsbError` values, and their kind decides whether taking is
 * tried again.
 */
#include "usb_engine/dac/dac.hpp"

#include <unistd.h>

#include <chrono>

#include "devices.hpp"
#include "requests.hpp"

namespace usb_engine::dac {

namespace {

using namespace std::chrono_literals;
using Kind = UsbError::Kind;

// Counted on the host's clock. If the tries themselves took no time, there would be at most 101 of
// them, at 0, 50, … 5000 ms.
constexpr auto take_deadline = 5s;
constexpr auto take_retry = 50ms;
// Together 20 × 25 ms, so a DAC has about half a second to confirm a new rate.
constexpr int rate_polls = 20;
constexpr auto rate_poll = 25ms;
// A DAC may round the volume it is given to its own steps.
constexpr float volume_slack_db = 1.0f;

// Only a damaged descriptor keeps its own error. Every other failed read becomes `NoDac`, which
// `may_come_back` accepts, so `capture` failing on it is tried again.
Result<std::vector<std::uint8_t>> descriptor_of(host::Device& device) {
    std::vector<std::uint8_t> descriptor;
    if (auto read = device.configuration_descriptor(0, descriptor); !read) {
        if (read.error().status == host::Status::damaged_descriptor) return std::unexpected(UsbError::from(read.error()));
        return std::unexpected(UsbError::of(Kind::NoDac));
    }
    return descriptor;
}

// What the device can play, from its descriptor, its clock's rates and its identity. A
// DAC whose clock offers no rate that is ever played is of no use, and said so.
Result<uac2::caps::Capabilities> capabilities_of(host::Device& device, std::span<const std::uint8_t> descriptor) {
    auto output = uac2::parse(descriptor);
    if (!output) {
        switch (output.error()) {
        case uac2::ParseError::BadDescriptor:
            return std::unexpected(UsbError::of(Kind::BadDescriptor));
        case uac2::ParseError::NoStereoOutput:
            return std::unexpected(UsbError::of(Kind::NoDac));
        }
    }
    // The rates come from requests to the device, not from the descriptor, so this can fail on a
    // DAC whose descriptor parsed well.
    auto rates = requests::clock_rates(device, *output);
    if (!rates) return std::unexpected(rates.error());
    if (rates->empty()) return std::unexpected(UsbError::of(Kind::NoRate));
    auto vendor = mapped(device.vendor());
    if (!vendor) return std::unexpected(vendor.error());
    auto product = mapped(device.product());
    if (!product) return std::unexpected(product.error());
    auto release = mapped(device.release());
    if (!release) return std::unexpected(release.error());
    return uac2::caps::Capabilities({*vendor, *product, *release}, std::move(*output), std::move(*rates));
}

// The interface of that number among the configured ones, opened.
Result<std::shared_ptr<host::Interface>> open_interface(host::Device& device, std::uint8_t number) {
    auto interfaces = mapped(device.interfaces());
    if (!interfaces) return std::unexpected(interfaces.error());
    for (auto& interface : *interfaces) {
        // An interface whose number can't be read is passed over like one with another number; if
        // none matches, the result is `NoDac`.
        if (auto at = interface->number(); !at || *at != number) continue;
        if (auto opened = mapped(interface->open()); !opened) return std::unexpected(opened.error());
        return interface;
    }
    return std::unexpected(UsbError::of(Kind::NoDac));
}

// The two parts that a new `Link` is built from, handed over together once every step of opening
// has succeeded.
struct Taken {
    uac2::caps::Capabilities capabilities;
    Open open;
};

// One try at opening the captured device; what it opened is closed again on failure.
Result<Taken> open_captured(host::Host& host, std::uint32_t location, std::optional<float> volume_before) {
    // Looked up by location on every try, because a device that re-enumerated needs a new handle.
    auto device = devices::find(host, location);
    if (!device) return std::unexpected(device.error());
    if (auto opened = mapped((*device)->open()); !opened) return std::unexpected(opened.error());
    Open open;
    open.device = *device;

    auto descriptor = descriptor_of(*open.device);
    if (!descriptor) return std::unexpected(descriptor.error());
    // Guards the read of byte 5 below.
    if (descriptor->size() < 6) return std::unexpected(UsbError::of(Kind::Io));
    const std::uint8_t value = (*descriptor)[5];  // bConfigurationValue
    auto configuration = mapped(open.device->configuration());
    if (!configuration) return std::unexpected(configuration.error());
    // Selecting a configuration resets the interfaces even when the value is unchanged, so it is
    // skipped when already right. It has to come before the interfaces are opened.
    if (*configuration != value) {
        if (auto set = mapped(open.device->set_configuration(value)); !set) return std::unexpected(set.error());
    }

    auto capabilities = capabilities_of(*open.device, *descriptor);
    if (!capabilities) return std::unexpected(capabilities.error());
    const auto& output = capabilities->output();

    auto control = open_interface(*open.device, output.control_interface);
    if (!control) return std::unexpected(control.error());
    open.control = std::move(*control);
    for (const auto& setting : output.settings) {
        // Several settings usually share one interface, which is opened once: settings on
        // interfaces 1, 1, 2 open 1 and 2. Only the last one opened is compared, so this relies on
        // settings of the same interface being adjacent.
        if (!open.streaming.empty() && open.streaming.back().first == setting.interface) continue;
        auto streaming = open_interface(*open.device, setting.interface);
        if (!streaming) return std::unexpected(streaming.error());
        open.streaming.emplace_back(setting.interface, std::move(*streaming));
    }

    open.controls = requests::probe(*open.device, output);
    if (volume_before) {
        // Some DACs come back from being taken at full volume.
        if (auto set = requests::set_volume_db(*open.device, open.controls, *volume_before); !set) {
            return std::unexpected(set.error());
        }
        // Only a louder result fails: after -20 dB, a reading of -19 dB passes and -18.5 dB
        // doesn't, while anything quieter passes. A volume that can't be read back counts as not
        // kept.
        auto now = requests::volume_db(*open.device, open.controls);
        if (!now || *now > *volume_before + volume_slack_db) return std::unexpected(UsbError::of(Kind::VolumeNotKept));
    }
    // Set last, so an early return leaves it untouched; `take` then tries again with the device
    // still captured.
    open.restore = true;
    return Taken{std::move(*capabilities), std::move(open)};
}

}  // namespace

// Neither opens nor captures the device. The `Idle` keeps the handle, and its volume calls go
// through it.
Result<Idle> Dac::inspect(host::Host& host, std::uint32_t location) {
    auto device = devices::find(host, location);
    if (!device) return std::unexpected(device.error());
    auto descriptor = descriptor_of(**device);
    if (!descriptor) return std::unexpected(descriptor.error());
    auto capabilities = capabilities_of(**device, *descriptor);
    if (!capabilities) return std::unexpected(capabilities.error());
    auto controls = requests::probe(**device, capabilities->output());
    return Idle(std::move(*capabilities), std::move(controls), std::move(*device));
}

namespace {

// Whether the DAC may just be away: re-enumerating after a give-back, its old handle stale.
bool may_come_back(const UsbError& error) { return error.kind == Kind::NoDac || error.kind == Kind::Unplugged; }

// Takes the DAC from the system, with its volume as it was before.
Result<std::optional<float>> capture(host::Host& host, std::uint32_t location) {
    std::optional<float> volume_before;
    {
        // Inspecting first means that a device with no usable output or rate is refused before it
        // is taken from the system. The block ends the `Idle`, and its hold on the device, before
        // the device is looked up again.
        auto idle = Dac::inspect(host, location);
        if (!idle) return std::unexpected(idle.error());
        volume_before = idle->volume_db();
    }
    auto device = devices::find(host, location);
    if (!device) return std::unexpected(device.error());
    if (auto captured = mapped((*device)->take_from_system()); !captured) return std::unexpected(captured.error());
    return volume_before;
}

}  // namespace

Result<Dac> Dac::take(host::Host& host, std::uint32_t location) {
    // Checked before anything is asked of the device.
    if (geteuid() != 0) return std::unexpected(UsbError::of(Kind::NoRights));
    auto& clock = host.clock();
    const auto deadline = clock.now() + take_deadline;
    // A DAC given back a moment ago is away until it has re-enumerated: finding it is
    // tried again too, like every later step.
    std::optional<std::optional<float>> volume_before;  // once captured
    for (;;) {
        std::optional<UsbError> failure;
        // The outer optional says whether the capture is done, the inner one whether a volume was
        // read. A DAC without a readable volume thus still counts as captured and isn't taken
        // twice.
        if (!volume_before) {
            auto captured = capture(host, location);
            if (captured) {
                volume_before = *captured;
            } else if (may_come_back(captured.error())) {
                failure = captured.error();
            } else {
                return std::unexpected(captured.error());
            }
        }
        // Runs in the same pass as a successful capture. From here every error is tried again
        // until the deadline, whereas before the capture only those of `may_come_back` are.
        if (volume_before) {
            auto taken = open_captured(host, location, *volume_before);
            if (taken) {
                return Dac(
                    std::make_shared<Link>(host, location, std::move(taken->capabilities), std::move(taken->open)));
            }
            failure = taken.error();
        }
        // Tested after the try, so at least one is made, and `failure` is set whenever this point
        // is reached.
        if (clock.now() >= deadline) {
            if (volume_before) {
                // Once captured, the device isn't kept on giving up. The outcome is ignored so
                // that the caller gets the error of the last try.
                if (auto device = devices::find(host, location)) (void)(*device)->give_back_to_system();
            }
            return std::unexpected(*failure);
        }
        clock.sleep_for(take_retry);
    }
}

Result<stream::Stream> Dac::start(const uac2::caps::Choice& choice, audio_ring::Consumer reader,
                                  stream::Priority priority) {
    // Claims the link in one atomic step. This return bypasses `fail`, which would clear the flag
    // of the stream already running; every later failure goes through `fail` to release the claim.
    if (link_->streaming.exchange(true)) return std::unexpected(UsbError::of(Kind::InUse));
    const auto fail = [&](UsbError error) -> Result<stream::Stream> {
        link_->streaming.store(false);
        return std::unexpected(error);
    };
    auto interface = link_->streaming_interface(choice.setting.interface);
    if (!interface) return fail(UsbError::of(Kind::NoDac));
    // Alternate 0 is the setting without bandwidth in USB Audio, so the rate changes while no data
    // endpoint is active.
    if (auto set = mapped(interface->set_alternate(0)); !set) return fail(set.error());

    auto& device = *link_->open().device;
    const auto& output = link_->capabilities.output();
    if (auto set = requests::set_rate(device, output, choice.rate); !set) return fail(set.error());
    bool confirmed = false;
    for (int poll = 0; poll < rate_polls && !confirmed; ++poll) {
        // Sleeps before each reading, so even a DAC that switches at once costs 25 ms. An answer
        // other than the chosen rate just uses up a poll.
        link_->host().clock().sleep_for(rate_poll);
        confirmed = requests::rate(device, output) == choice.rate;
    }
    if (!confirmed) return fail(UsbError::of(Kind::RateRefused));
    // Done once the rate is confirmed and before the stream thread exists; a refused request ends
    // the start.
    if (auto unmuted = requests::set_mute(device, controls(), false); !unmuted) return fail(unmuted.error());

    auto stream = stream::Stream::start(link_, choice, std::move(reader), priority);
    if (!stream) return fail(stream.error());
    return stream;
}

std::optional<float> Dac::volume_db() const { return requests::volume_db(*link_->open().device, controls()); }

std::optional<uac2::replies::VolumeRange> Dac::volume_range() const {
    return requests::volume_range(*link_->open().device, controls());
}

Result<void> Dac::set_volume_db(float db) const {
    return requests::set_volume_db(*link_->open().device, controls(), db);
}

Result<void> Dac::set_mute(bool on) const { return requests::set_mute(*link_->open().device, controls(), on); }

std::optional<float> Idle::volume_db() const { return requests::volume_db(*device_, controls_); }

std::optional<uac2::replies::VolumeRange> Idle::volume_range() const {
    return requests::volume_range(*device_, controls_);
}

Result<void> Idle::set_volume_db(float db) const { return requests::set_volume_db(*device_, controls_, db); }

}  // namespace usb_engine::dac
