#pragma once

#include <memory>
#include <vector>

#include "forwarding.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/sim/dac.hpp"

namespace usb_engine::testing {

// A device that can't be taken from the system or given back.
struct Stuck final : ForwardingDevice {
    using ForwardingDevice::ForwardingDevice;
    host::Result<void> take_from_system() override { return std::unexpected(sim::error(host::Status::io)); }
    host::Result<void> give_back_to_system() override { return std::unexpected(sim::error(host::Status::io)); }
};

// Another host's devices, every one of them stuck.
struct StuckHost final : host::Host {
    explicit StuckHost(host::Host& real) : real(real) {}
    host::Result<std::vector<std::shared_ptr<host::Device>>> devices() override {
        auto devices = real.devices();
        if (devices) {
            for (auto& device : *devices) device = std::make_shared<Stuck>(device);
        }
        return devices;
    }
    host::Clock& clock() override { return real.clock(); }
    host::Host& real;
};

}  // namespace usb_engine::testing
