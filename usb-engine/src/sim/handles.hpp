/*
 * Declares the host's view of a simulated device: a thin handle that pairs a shared Core with the
 * generation it was made for. Bus::devices makes the handles, and interfaces() passes the same
 * pair on to the interface handles.
 */
#pragma once

#include <memory>

#include "core.hpp"

namespace usb_engine::sim::detail {

// One enumeration of a simulated device, as the host sees it.
class DeviceHandle final : public host::Device {
public:
    DeviceHandle(std::shared_ptr<Core> core, std::uint64_t generation)
        : core_(std::move(core)), generation_(generation) {}

    Result<std::uint32_t> location() override;
    Result<host::Speed> speed() override;
    Result<std::uint16_t> vendor() override;
    Result<std::uint16_t> product() override;
    Result<std::uint16_t> release() override;
    std::optional<std::string> product_name() override;
    bool has_driver() override;
    Result<void> configuration_descriptor(std::uint8_t index, std::vector<std::uint8_t>& out) override;
    Result<void> take_from_system() override;
    Result<void> give_back_to_system() override;
    Result<void> open() override;
    Result<void> close() override;
    Result<std::uint8_t> configuration() override;
    Result<void> set_configuration(std::uint8_t value) override;
    Result<void> control_in(const host::ControlSetup& setup, std::uint16_t length,
                            std::vector<std::uint8_t>& reply, host::Timeouts timeouts) override;
    Result<void> control_out(const host::ControlSetup& setup, std::span<const std::uint8_t> data,
                             host::Timeouts timeouts) override;
    Result<std::vector<std::shared_ptr<host::Interface>>> interfaces() override;
    Result<std::uint64_t> bus_frame_number() override;

private:
    // Defined in handles.cpp, so it can only be instantiated there.
    template <class T, class Get>
    Result<T> read(Get get);

    // Shared ownership: the core outlives the Bus and Dac for as long as a handle remains.
    std::shared_ptr<Core> core_;
    // Set once and checked on use. A handle never moves on to a later enumeration; get a new one
    // from Bus::devices.
    std::uint64_t generation_;
};

}  // namespace usb_engine::sim::detail
