/*
 * Carries out the host interface's device calls on state that is shared by the handles of one
 * device. Public calls take the device's mutex and check the handle's generation before they touch
 * libusb, sysfs or the card. Taking the DAC from the system or giving it back raises the
 * generation, so the caller must then enumerate again to get a handle that works. Control requests
 * are first routed by who holds the interface they address: they go to the DAC over usbfs, are
 * answered from the sound driver's ALSA card, or are refused as busy. Opening first is needed for
 * close() and set_configuration(), while control requests open the libusb handle themselves.
 */
#include "device.hpp"

#include "idle.hpp"
#include "interface.hpp"
#include "status.hpp"
#include "uac2/descriptor.hpp"
#include "usb_engine/published.hpp"

namespace usb_engine::libusb {

namespace {

// Both overloads give a bare std::unexpected, which converts to a host::Result of whatever type
// the caller returns.
std::unexpected<host::Error> fail(int result) { return std::unexpected(failure(result)); }
std::unexpected<host::Error> fail(host::Status status) { return std::unexpected(host::Error{status, 0}); }

// The configuration descriptor of that index as the kernel keeps it.
host::Result<std::vector<std::uint8_t>> kept_configuration(const sysfs::Device& sysfs, std::uint8_t index) {
    const auto descriptors = sysfs.descriptors();
    if (!descriptors) return fail(LIBUSB_ERROR_NOT_FOUND);
    auto configuration = published::configuration(*descriptors, index);
    if (!configuration) return fail(host::Status::damaged_descriptor);
    return std::move(*configuration);
}

}  // namespace

host::Error stale() { return failure(LIBUSB_ERROR_NO_DEVICE); }

// Runs the callback under the device's mutex, after the generation check, so it may use the
// device's fields freely but must not lock again. The callback may return a plain T or a
// host::Result<T>, since both convert to the return type.
template <class T, class Read>
host::Result<T> DeviceHandle::read(Read read) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    return read(*device_);
}

host::Result<std::uint32_t> DeviceHandle::location() {
    return read<std::uint32_t>([](libusb::Device& d) { return d.location; });
}

host::Result<host::Speed> DeviceHandle::speed() {
    return read<host::Speed>([](libusb::Device& d) -> host::Result<host::Speed> {
        // The cast lets the switch work on the enum. A speed without a case here leaves the switch
        // and ends, like the unknown one, as not supported.
        switch (static_cast<libusb_speed>(libusb_get_device_speed(d.device))) {
        case LIBUSB_SPEED_LOW:
            return host::Speed::low;
        case LIBUSB_SPEED_FULL:
            return host::Speed::full;
        case LIBUSB_SPEED_HIGH:
            return host::Speed::high;
        case LIBUSB_SPEED_SUPER:
            return host::Speed::super;
        case LIBUSB_SPEED_SUPER_PLUS:
            return host::Speed::super_plus;
        case LIBUSB_SPEED_UNKNOWN:
            break;
        }
        return fail(LIBUSB_ERROR_NOT_SUPPORTED);
    });
}

host::Result<std::uint16_t> DeviceHandle::vendor() {
    return read<std::uint16_t>([](libusb::Device& d) { return d.descriptor.idVendor; });
}

host::Result<std::uint16_t> DeviceHandle::product() {
    return read<std::uint16_t>([](libusb::Device& d) { return d.descriptor.idProduct; });
}

host::Result<std::uint16_t> DeviceHandle::release() {
    return read<std::uint16_t>([](libusb::Device& d) { return d.descriptor.bcdDevice; });
}

// There is no error to return here: a stale handle, a device without a sysfs entry and a missing
// name may all look the same to the caller.
std::optional<std::string> DeviceHandle::product_name() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_) || !device_->sysfs) return std::nullopt;
    return device_->sysfs->product();
}

bool DeviceHandle::has_driver() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_) || !device_->sysfs) return false;
    for (const auto number : device_->audio_interfaces()) {
        // A name of any kind counts, also usbfs when a program has claimed the interface;
        // Device::kernel_holds() leaves that one out.
        if (device_->sysfs->driver(number)) return true;
    }
    return false;
}

// Reads what the kernel kept, so neither an open handle nor a request to the device is needed.
// `out` is replaced on success and left as it was on an error.
host::Result<void> DeviceHandle::configuration_descriptor(std::uint8_t index, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!device_->sysfs) return fail(LIBUSB_ERROR_NOT_FOUND);
    auto bytes = kept_configuration(*device_->sysfs, index);
    if (!bytes) return std::unexpected(bytes.error());
    out = std::move(*bytes);
    return {};
}

// Detaches the system's drivers from the audio interfaces, the control interface first. On success
// this handle is stale as well; on failure the generation stays, so the same handle can try again.
host::Result<void> DeviceHandle::take_from_system() {
    std::lock_guard lock(device_->mutex);
    auto& device = *device_;
    if (!device.live(generation_)) return std::unexpected(stale());
    // Without libusb's reading of the configuration there is no knowing which interfaces
    // to take from the kernel's drivers.
    if (device.config == nullptr) return std::unexpected(device.no_config());
    auto handle = device.ensure_handle();
    if (!handle) return std::unexpected(handle.error());
    // The card belongs to the driver about to be detached. Our hold on it ends first, and
    // sound_card() looks it up anew if a later request needs it.
    device.card.reset();
    std::vector<std::uint8_t> detached;
    for (const auto number : device.audio_interfaces()) {
        // Asked anew for each interface, since detaching an earlier one can change the answer.
        // Interfaces without a driver, or held through usbfs, are left alone.
        if (!device.kernel_holds(number)) continue;
        // Detaching the control interface may already have taken the sound driver off
        // the streaming ones: it lets go of a device whose control it lost.
        const int result = libusb_detach_kernel_driver(handle->get(), number);
        if (result == LIBUSB_SUCCESS) {
            detached.push_back(number);
        } else if (result != LIBUSB_ERROR_NOT_FOUND) {
            // Half taken, the DAC would be left without its sound card: what was
            // detached goes back to its driver.
            for (const auto back : detached) (void)libusb_attach_kernel_driver(handle->get(), back);
            return fail(result);
        }
    }
    // Raised after the last detach, so that an error on the way leaves existing handles live.
    ++device.generation;
    return {};
}

// Drops our claims and the libusb handle, then asks the kernel to attach its drivers again. The
// generation rises before the attaching starts, so this handle is stale even when the call returns
// an error, and another try needs a freshly enumerated one.
host::Result<void> DeviceHandle::give_back_to_system() {
    std::lock_guard lock(device_->mutex);
    auto& device = *device_;
    if (!device.live(generation_)) return std::unexpected(stale());
    // Closing our handle lets go of every interface it holds, also those that a class
    // request claimed on the way.
    for (auto& [number, interface] : device.interfaces) {
        // Releasing needs the handle that made the claim, so it comes before the reset below. The
        // result is ignored and the record cleared either way, as the handle is dropped next.
        if (interface.claimed && device.handle) (void)libusb_release_interface(device.handle.get(), number);
        interface.claimed = false;
        interface.alternate = 0;
    }
    device.opened = false;
    device.handle.reset();
    ++device.generation;
    // A new handle that holds no claims; attaching a driver needs an open one.
    auto handle = device.ensure_handle();
    if (!handle) return std::unexpected(handle.error());
    // An error doesn't end the loop: the remaining interfaces still get their driver back, and the
    // first error is reported afterwards.
    std::optional<host::Error> first;
    bool taken_back = false;  // by a driver of the system
    const auto interfaces = device.audio_interfaces();
    for (const auto number : interfaces) {
        const int result = libusb_attach_kernel_driver(handle->get(), number);
        // Not found: no driver wants it; busy: the driver already took it with the
        // control interface.
        if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_BUSY) {
            taken_back = true;
        } else if (result != LIBUSB_ERROR_NOT_FOUND && !first) {
            first = failure(result);
        }
    }
    if (first) return std::unexpected(*first);
    // Where no driver wants it (the sound driver isn't loaded), nothing took it back.
    if (!taken_back && !interfaces.empty()) return fail(LIBUSB_ERROR_NOT_FOUND);
    return {};
}

// `opened` belongs to the shared device, not to this handle: a second open() through another
// handle of the same generation gets busy as well. The libusb handle may exist already, from an
// earlier control request, and is then reused.
host::Result<void> DeviceHandle::open() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (device_->opened) return fail(LIBUSB_ERROR_BUSY);
    auto handle = device_->ensure_handle();
    if (!handle) return std::unexpected(handle.error());
    device_->opened = true;
    return {};
}

// Ends the claims but keeps the libusb handle for later control requests. The generation stays
// too, so the same DeviceHandle can be opened again.
host::Result<void> DeviceHandle::close() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!device_->opened) return std::unexpected(host::Error{host::Status::not_open, 0});
    for (auto& [number, interface] : device_->interfaces) {
        if (interface.claimed && device_->handle) (void)libusb_release_interface(device_->handle.get(), number);
        interface.claimed = false;
    }
    device_->opened = false;
    return {};
}

host::Result<std::uint8_t> DeviceHandle::configuration() {
    return read<std::uint8_t>([](libusb::Device& d) -> std::uint8_t {
        // 0 stands for no known configuration, whether sysfs has no entry for the device or gives
        // no value.
        return d.sysfs ? d.sysfs->configuration_value().value_or(0) : 0;
    });
}

host::Result<void> DeviceHandle::set_configuration(std::uint8_t value) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!device_->opened || !device_->handle) return std::unexpected(host::Error{host::Status::not_open, 0});
    if (const int result = libusb_set_configuration(device_->handle.get(), value); result != LIBUSB_SUCCESS) {
        return fail(result);
    }
    return {};
}

// Decides from who holds the addressed interface; the caller holds the device's mutex. For a
// request type of 0xa1, the low five bits give 1, an interface, and 0xa1 & 0x60 gives 0x20, a
// class request. Requests to other recipients go straight to the device.
DeviceHandle::Route DeviceHandle::route(const host::ControlSetup& setup) {
    const bool to_interface = (setup.request_type & 0x1f) == LIBUSB_RECIPIENT_INTERFACE;
    if (!to_interface || !device_->sysfs) return Route::device;
    // The low byte of the index is the interface, the high byte the entity inside it: 0x0a00
    // addresses entity 10 on interface 0.
    const auto number = static_cast<std::uint8_t>(setup.index & 0xff);
    // Must come before the driver's name is looked at: the kernel lists usbfs as the driver of an
    // interface that we claimed, which would be answered as busy below.
    if (const auto ours = device_->interfaces.find(number); ours != device_->interfaces.end() && ours->second.claimed) {
        return Route::device;
    }
    const auto driver = device_->sysfs->driver(number);
    if (!driver) return Route::device;  // usbfs lets the request claim it for us
    // The card can stand in for class requests alone; a standard or vendor request to an interface
    // held by a driver is busy.
    const bool class_request = (setup.request_type & 0x60) == LIBUSB_REQUEST_TYPE_CLASS;
    if (*driver == "usbfs" || !class_request) return Route::busy;
    // Without libusb's reading of the configuration its control interface is unknown.
    if (device_->config == nullptr) return Route::no_config;
    const auto audio = device_->audio_interfaces();
    // audio_interfaces() puts the control interface at the front. A class request to a streaming
    // interface that the driver holds has no counterpart on the card, so it is busy.
    return !audio.empty() && audio.front() == number ? Route::sound_card : Route::busy;
}

// Call it under the device's mutex and after route() chose the sound card, which also ensures that
// sysfs is there. The card is opened once and kept in the device, while the descriptor is parsed
// on every call. The returned card pointer is borrowed from the device and is good while the mutex
// stays locked.
host::Result<DeviceHandle::Sound> DeviceHandle::sound_card(std::uint8_t interface) {
    auto& device = *device_;
    if (!device.card) device.card = alsa::Card::of(device.sysfs->interface(interface));
    if (!device.card) return fail(host::Status::no_sound_card);
    const auto descriptor = kept_configuration(*device.sysfs, 0);
    if (!descriptor) return std::unexpected(descriptor.error());
    auto output = uac2::parse(*descriptor);
    if (!output) return fail(host::Status::damaged_descriptor);
    return Sound{device.card.get(), std::move(*output)};
}

host::Result<void> DeviceHandle::control_in(const host::ControlSetup& setup, std::uint16_t length,
                                            std::vector<std::uint8_t>& reply, host::Timeouts timeouts) {
    // A unique_lock, because to_device() lets go of it during the transfer. A request answered by
    // the card keeps it to the end.
    std::unique_lock lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    switch (route(setup)) {
    case Route::busy:
        return fail(LIBUSB_ERROR_BUSY);
    case Route::no_config:
        return std::unexpected(device_->no_config());
    case Route::sound_card: {
        auto sound = sound_card(static_cast<std::uint8_t>(setup.index & 0xff));
        if (!sound) return std::unexpected(sound.error());
        return idle::control_in(*sound->card, sound->output, setup, length, reply);
    }
    case Route::device:
        break;
    }
    std::vector<std::uint8_t> buffer(length);
    auto moved = to_device(lock, setup, buffer, timeouts);
    if (!moved) return std::unexpected(moved.error());
    // The DAC may send less than was asked for: with a length of 64 and 14 bytes moved, the reply
    // has 14 bytes. A failed transfer leaves `reply` untouched.
    buffer.resize(*moved);
    reply = std::move(buffer);
    return {};
}

host::Result<void> DeviceHandle::control_out(const host::ControlSetup& setup, std::span<const std::uint8_t> data,
                                             host::Timeouts timeouts) {
    // The length field of a control request has 16 bits: 65536 bytes would turn into 0 in the cast
    // that to_device() makes.
    if (data.size() > 0xffff) return fail(LIBUSB_ERROR_INVALID_PARAM);
    std::unique_lock lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    switch (route(setup)) {
    case Route::busy:
        return fail(LIBUSB_ERROR_BUSY);
    case Route::no_config:
        return std::unexpected(device_->no_config());
    case Route::sound_card: {
        auto sound = sound_card(static_cast<std::uint8_t>(setup.index & 0xff));
        if (!sound) return std::unexpected(sound.error());
        return idle::control_out(*sound->card, sound->output, setup, data);
    }
    case Route::device:
        break;
    }
    // libusb takes a writable buffer for both directions, so the caller's constant data is copied.
    std::vector<std::uint8_t> buffer(data.begin(), data.end());
    auto moved = to_device(lock, setup, buffer, timeouts);
    if (!moved) return std::unexpected(moved.error());
    return {};
}

// Expects `lock` to be held and returns with it held, also on errors. State read before the
// transfer may have changed after it.
host::Result<std::size_t> DeviceHandle::to_device(std::unique_lock<std::mutex>& lock, const host::ControlSetup& setup,
                                                  std::span<std::uint8_t> data, host::Timeouts timeouts) {
    auto handle = device_->ensure_handle();
    if (!handle) return std::unexpected(handle.error());
    // Our own copy keeps the libusb handle open during the transfer, even if give_back_to_system()
    // resets the device's one meanwhile.
    const Handle held = *handle;
    // usbfs claims an interface that nobody holds for the handle that sends it a request,
    // and keeps it claimed while the handle stays open: claim it ourselves for the
    // request, and let go of it after.
    std::optional<std::uint8_t> borrowed;
    if ((setup.request_type & 0x1f) == LIBUSB_RECIPIENT_INTERFACE) {
        const auto number = static_cast<std::uint8_t>(setup.index & 0xff);
        auto& interface = device_->interfaces[number];
        interface.number = number;
        if (!interface.claimed) {
            // Overlapping requests share one claim: the first takes it and raises the count to 1,
            // a second raises it to 2, and whoever brings it back to 0 releases it. A failed claim
            // returns before the count changes.
            if (interface.borrowed == 0) {
                if (const int claimed = libusb_claim_interface(held.get(), number); claimed != LIBUSB_SUCCESS) {
                    return fail(claimed);
                }
            }
            ++interface.borrowed;
            borrowed = number;
        }
    }
    // The transfer blocks until it ends or times out; other calls on this device can run in the
    // meantime.
    lock.unlock();
    const int result = libusb_control_transfer(held.get(), setup.request_type, setup.request, setup.value, setup.index,
                                               data.data(), static_cast<std::uint16_t>(data.size()),
                                               static_cast<unsigned>(timeouts.completion.count()));
    lock.lock();
    if (borrowed) {
        auto& interface = device_->interfaces[*borrowed];
        // The claim stays if another request still uses it or if the interface was claimed for
        // good during the transfer. If the device's handle was replaced, the claim belonged to the
        // old one and there is nothing to release on the new.
        if (--interface.borrowed == 0 && !interface.claimed && device_->handle == held) {
            (void)libusb_release_interface(held.get(), *borrowed);
        }
    }
    // Checked after the release, so a failed transfer gives back its borrowed claim too.
    if (result < 0) return fail(result);
    return static_cast<std::size_t>(result);
}

// Without a configuration from libusb the list is empty, which is not an error.
host::Result<std::vector<std::shared_ptr<host::Interface>>> DeviceHandle::interfaces() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    std::vector<std::shared_ptr<host::Interface>> list;
    const auto* config = device_->config;
    for (int i = 0; config != nullptr && i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting < 1) continue;
        // The number comes from the descriptor, as interface numbers need not match their place in
        // the array.
        const auto number = config->interface[i].altsetting[0].bInterfaceNumber;
        // Makes sure the shared state has an entry for the interface before a handle to it goes
        // out.
        device_->interfaces[number].number = number;
        list.push_back(std::make_shared<InterfaceHandle>(device_, generation_, number));
    }
    return list;
}

host::Result<std::uint64_t> DeviceHandle::bus_frame_number() {
    return read<std::uint64_t>([](libusb::Device& d) { return d.host.bus_frame(); });
}

}  // namespace usb_engine::libusb
