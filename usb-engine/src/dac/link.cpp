/*
 * Gives a DAC back when its owners are destroyed, and holds what a Link shares while it plays.
 * Captured finds its device afresh by location, and Open undoes its settings before it closes
 * anything.
 */
#include "usb_engine/dac/link.hpp"

#include "devices.hpp"
#include "requests.hpp"

namespace usb_engine::dac {

// Errors are of no use here: whatever fails, the rest is still given back.
Captured::~Captured() {
    if (auto device = devices::find(*host, location)) (void)(*device)->give_back_to_system();
}

Open::~Open() {
    if (!device) return;
    // Both resets need the interfaces and the device still open, so they come before the closes
    // below.
    if (restore) {
        for (auto& [number, interface] : streaming) (void)interface->set_alternate(0);
        if (controls.mute != Mute::none) (void)requests::set_mute(*device, controls, controls.mute == Mute::on);
    }
    for (auto& [number, interface] : streaming) (void)interface->close();
    if (control) (void)control->close();
    (void)device->close();
}

std::shared_ptr<host::Interface> Link::streaming_interface(std::uint8_t number) const {
    for (const auto& [at, interface] : open_.streaming) {
        if (at == number) return interface;
    }
    return nullptr;
}

void Link::park(std::shared_ptr<void> memory) {
    std::lock_guard lock(parked_mutex_);
    parked_.push_back(std::move(memory));
}

}  // namespace usb_engine::dac
