#pragma once

#include <memory>

#include "state.hpp"
#include "uac2/descriptor.hpp"

namespace usb_engine::libusb {

// One enumeration of a device, as the host interface sees it: stale once the device
// was taken from the system, given back or unplugged.
class DeviceHandle final : public host::Device {
public:
    DeviceHandle(std::shared_ptr<libusb::Device> device, std::uint64_t generation)
        : device_(std::move(device)), generation_(generation) {}

    host::Result<std::uint32_t> location() override;
    host::Result<host::Speed> speed() override;
    host::Result<std::uint16_t> vendor() override;
    host::Result<std::uint16_t> product() override;
    host::Result<std::uint16_t> release() override;
    std::optional<std::string> product_name() override;
    bool has_driver() override;
    host::Result<void> configuration_descriptor(std::uint8_t index, std::vector<std::uint8_t>& out) override;
    host::Result<void> take_from_system() override;
    host::Result<void> give_back_to_system() override;
    host::Result<void> open() override;
    host::Result<void> close() override;
    host::Result<std::uint8_t> configuration() override;
    host::Result<void> set_configuration(std::uint8_t value) override;
    host::Result<void> control_in(const host::ControlSetup& setup, std::uint16_t length,
                                  std::vector<std::uint8_t>& reply, host::Timeouts timeouts) override;
    host::Result<void> control_out(const host::ControlSetup& setup, std::span<const std::uint8_t> data,
                                   host::Timeouts timeouts) override;
    host::Result<std::vector<std::shared_ptr<host::Interface>>> interfaces() override;
    host::Result<std::uint64_t> bus_frame_number() override;

private:
    // Where a class request to the device goes.
    enum class Route { device, sound_card, busy, no_config };
    Route route(const host::ControlSetup& setup);
    // The sound driver's card on that audio control interface, and what it is a card of.
    struct Sound {
        alsa::Card* card;
        uac2::StereoOutput output;
    };
    host::Result<Sound> sound_card(std::uint8_t interface);
    // A control request to the device itself, under `lock`, which it lets go of while
    // the request runs: the bytes moved.
    host::Result<std::size_t> to_device(std::unique_lock<std::mutex>& lock, const host::ControlSetup& setup,
                                        std::span<std::uint8_t> data, host::Timeouts timeouts);
    template <class T, class Read>
    host::Result<T> read(Read read);

    std::shared_ptr<libusb::Device> device_;
    std::uint64_t generation_;
};

// The error of every call on a stale handle.
host::Error stale();

}  // namespace usb_engine::libusb
