/*
 * Gives callers a handle on one interface number of a device, valid for a single enumeration. The
 * handle holds no claim or transfer state itself: that sits in the shared `Device`, so handles for
 * the same interface see the same claim, setting and queue. The calls check the handle's
 * generation under the device's mutex before they touch that state.
 */
#pragma once

#include <memory>

#include "state.hpp"

namespace usb_engine::libusb {

// One interface of one enumeration of a device.
class InterfaceHandle final : public host::Interface {
public:
    InterfaceHandle(std::shared_ptr<libusb::Device> device, std::uint64_t generation, std::uint8_t number)
        : device_(std::move(device)), generation_(generation), number_(number) {}

    host::Result<std::uint8_t> number() override;
    host::Result<void> open() override;
    host::Result<void> close() override;
    host::Result<void> set_alternate(std::uint8_t alternate) override;
    host::Result<std::uint8_t> num_endpoints() override;
    host::Result<host::PipeProperties> pipe_properties(std::uint8_t pipe) override;
    host::Result<std::uint64_t> bus_frame_number() override;
    host::Result<std::unique_ptr<host::CompletionQueue>> create_completion_queue() override;
    host::Result<void> write_isoch(std::uint8_t pipe, std::span<const std::uint8_t> data, std::uint64_t frame_start,
                                   std::span<host::IsochPacket> packets, host::Completion done) override;
    host::Result<void> read_isoch(std::uint8_t pipe, std::span<std::uint8_t> buffer, std::uint64_t frame_start,
                                  std::span<host::IsochPacket> packets, host::Completion done) override;
    host::Result<void> abort_pipe(std::uint8_t pipe) override;

private:
    // The endpoint of a pipe of the current setting; under the device's mutex.
    const libusb_endpoint_descriptor* endpoint(std::uint8_t pipe) const;
    // `in` must match the direction of the pipe's endpoint, otherwise the call is refused.
    host::Result<void> submit(std::uint8_t pipe, std::uint8_t* bytes, std::size_t size, std::uint64_t frame_start,
                              std::span<host::IsochPacket> packets, host::Completion done, bool in);
    // Cancels this interface's transfers in flight (on one endpoint, or all).
    void cancel(std::optional<std::uint8_t> endpoint);
    // Creates the entry on first use; call it under the device's mutex.
    InterfaceState& state() { return device_->interfaces[number_]; }

    std::shared_ptr<libusb::Device> device_;
    // Compared with the device's current generation; once they differ, or the device is gone,
    // calls return `stale()`.
    std::uint64_t generation_;
    std::uint8_t number_;
};

}  // namespace usb_engine::libusb
