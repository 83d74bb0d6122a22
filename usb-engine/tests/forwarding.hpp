/*
 * Wraps a host device behind the same interface and hands each call, with its arguments and its
 * result, straight to the wrapped one. A subclass overrides the calls it wants to change and calls
 * the base version where it needs the real answer. The wrapper shares ownership of the real
 * device, so that device lives at least as long as the wrapper.
 */
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb_engine/host.hpp"

// A device that passes every call to another, for tests that change a few of them.
namespace usb_engine::testing {

class ForwardingDevice : public host::Device {
public:
    // `real` must not be null: nothing checks it here, and every method dereferences it.
    explicit ForwardingDevice(std::shared_ptr<host::Device> real) : real_(std::move(real)) {}

    host::Result<std::uint32_t> location() override { return real_->location(); }
    host::Result<host::Speed> speed() override { return real_->speed(); }
    host::Result<std::uint16_t> vendor() override { return real_->vendor(); }
    host::Result<std::uint16_t> product() override { return real_->product(); }
    host::Result<std::uint16_t> release() override { return real_->release(); }
    std::optional<std::string> product_name() override { return real_->product_name(); }
    bool has_driver() override { return real_->has_driver(); }
    // The wrapped device gets the caller's own vector, so an override that alters the descriptor
    // edits `out` after the base call.
    host::Result<void> configuration_descriptor(std::uint8_t index, std::vector<std::uint8_t>& out) override {
        return real_->configuration_descriptor(index, out);
    }
    // real_ stays the same afterwards: if taking turns that handle stale, the wrapper is stale
    // with it.
    host::Result<void> take_from_system() override { return real_->take_from_system(); }
    host::Result<void> give_back_to_system() override { return real_->give_back_to_system(); }
    host::Result<void> open() override { return real_->open(); }
    host::Result<void> close() override { return real_->close(); }
    host::Result<std::uint8_t> configuration() override { return real_->configuration(); }
    host::Result<void> set_configuration(std::uint8_t value) override { return real_->set_configuration(value); }
    host::Result<void> control_in(const host::ControlSetup& setup, std::uint16_t length,
                                  std::vector<std::uint8_t>& reply, host::Timeouts timeouts) override {
        return real_->control_in(setup, length, reply, timeouts);
    }
    host::Result<void> control_out(const host::ControlSetup& setup, std::span<const std::uint8_t> data,
                                   host::Timeouts timeouts) override {
        return real_->control_out(setup, data, timeouts);
    }
    // The interfaces come back unwrapped, so calls on them bypass whatever a subclass changed.
    host::Result<std::vector<std::shared_ptr<host::Interface>>> interfaces() override { return real_->interfaces(); }
    host::Result<std::uint64_t> bus_frame_number() override { return real_->bus_frame_number(); }

private:
    std::shared_ptr<host::Device> real_;
};

}  // namespace usb_engine::testing
