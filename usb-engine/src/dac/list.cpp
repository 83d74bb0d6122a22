#include <algorithm>
#include <chrono>

#include "devices.hpp"
#include "usb_engine/dac/dac.hpp"

namespace usb_engine::dac {

namespace {

// No driver sits on any of its interfaces: what taking it from the system leaves behind.
bool driverless(host::Device& device) { return !device.has_driver(); }

}  // namespace

Result<std::vector<Found>> list(host::Host& host) {
    auto devices = mapped(host.devices());
    if (!devices) return std::unexpected(devices.error());
    std::vector<Found> found;
    for (auto& device : *devices) {
        if (auto dac = devices::describe(*device)) found.push_back(std::move(*dac));
    }
    return found;
}

Result<std::vector<std::string>> recover(host::Host& host) {
    auto devices = mapped(host.devices());
    if (!devices) return std::unexpected(devices.error());
    std::erase_if(*devices, [](const auto& device) { return !driverless(*device); });
    std::vector<std::string> given_back;
    if (devices->empty()) return given_back;

    // A device the system is still setting up has no drivers yet either: look again.
    host.clock().sleep_for(std::chrono::milliseconds(500));
    std::erase_if(*devices, [](const auto& device) { return !driverless(*device); });

    for (auto& device : *devices) {
        auto found = devices::describe(*device);
        if (!found) continue;
        auto current = devices::find(host, found->location);
        if (current && (*current)->give_back_to_system()) given_back.push_back(found->name);
    }
    return given_back;
}

}  // namespace usb_engine::dac
