#pragma once

// The USB host interface over libusb-1.0, for real DACs on Linux.
//
// How the interface's words map here:
// - Devices are libusb's, as its hot-plug monitor keeps them listed. A device's location
//   is its bus in the top byte and one port per nibble from the root hub down, as the
//   location IDs of the interface are; a port above 15 keeps its low nibble.
// - Its product name, its configuration descriptors and whether a driver is bound to
//   its interfaces come from what the kernel published in sysfs. "Has a driver" counts
//   the audio interfaces only (USB Audio Class, control and streaming): those are what
//   the helper takes and gives back, and a program holding them through usbfs counts as
//   a driver.
// - Taking a device from the system detaches the kernel's drivers from its audio
//   interfaces; giving it back releases every interface we hold, closes our handle and
//   attaches the kernel's drivers to them again. Either turns the handle stale, as the
//   interface says, so that callers find the device again by location.
// - Opening the device opens our libusb handle; opening an interface claims it.
// - Class requests go to the device, except while the kernel's sound driver holds the
//   audio control interface: usbfs refuses them then, and the sound driver's ALSA card
//   answers what it published instead (the clock's RANGE of rates, the feature unit's
//   volume with its range, and its mute). A request to an interface that nobody holds
//   claims it for as long as the request runs.
// - Bus frames are our own count of 1 ms frames on the steady clock: libusb has no frame
//   number. Isochronous transfers go out as soon as possible, right behind those queued
//   on the endpoint, so one named for a later frame on an idle endpoint goes out early.
// - Completions are handled by whichever thread handles libusb's events, and handed to
//   the interface's completion queue, which delivers them on its own thread; waiting on
//   the queue handles libusb's events, so the stream thread does its own. An IN
//   transfer's bytes land in its buffer when libusb reaps it, before the delivery.
// - A failure's code, shown in "USB error 0x…", is libusb's error number without its
//   sign (LIBUSB_ERROR_IO is 0x1), or 0x100 plus libusb's transfer status for a
//   transfer (LIBUSB_TRANSFER_ERROR is 0x101).

#include <memory>
#include <vector>

#include "usb_engine/host.hpp"

namespace usb_engine::libusb {

class Host final : public host::Host {
public:
    // A libusb context of its own; an error when libusb can't start.
    static host::Result<std::unique_ptr<Host>> create();
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    host::Result<std::vector<std::shared_ptr<host::Device>>> devices() override;
    host::Clock& clock() override;

    struct State;

private:
    explicit Host(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace usb_engine::libusb
