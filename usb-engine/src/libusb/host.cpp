/*
 * Enumerates the USB devices and keeps the shared state behind their handles. Host::devices()
 * matches libusb's list against the devices it already knows, so that an open handle, its claims
 * and the generation outlast a new enumeration, and marks the missing ones as gone. What it
 * returns are light handles that pair a device with its current generation. The device itself
 * opens its libusb handle on first need and frees what it got from libusb when its last owner lets
 * go.
 */
#include "usb_engine/libusb/host.hpp"

#include <thread>

#include "device.hpp"
#include "state.hpp"
#include "status.hpp"

namespace usb_engine::libusb {

namespace {

constexpr int most_ports = 7;  // USB allows 7 tiers below the root hub

// Packs the bus into the top byte and the ports into four bits each, from the root down: bus 3
// with ports 1 and 4 gives 0x03140000. Six ports fit; at a seventh the shift would be negative, so
// the loop stops.
std::uint32_t location_of(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    std::uint32_t location = std::uint32_t{bus} << 24;
    int shift = 20;
    for (const auto port : ports) {
        if (shift < 0) break;
        location |= std::uint32_t{port & 0x0fu} << shift;
        shift -= 4;
    }
    return location;
}

}  // namespace

void SteadyClock::sleep_for(std::chrono::nanoseconds duration) {
    if (duration > std::chrono::nanoseconds{0}) std::this_thread::sleep_for(duration);
}

// Takes its own reference, which keeps the libusb_device valid after devices() frees the list it
// came from.
Device::Device(Host::State& host_, libusb_device* device_) : host(host_), device(libusb_ref_device(device_)) {
    std::uint8_t ports[most_ports] = {};
    const int count = libusb_get_port_numbers(device, ports, most_ports);
    // A failed call gives a negative count, which is treated as an empty chain, like that of a
    // root hub. Such a device gets no sysfs entry.
    const auto chain = std::span<const std::uint8_t>(ports, count > 0 ? static_cast<std::size_t>(count) : 0);
    const auto bus = libusb_get_bus_number(device);
    location = location_of(bus, chain);
    (void)libusb_get_device_descriptor(device, &descriptor);
    if (!chain.empty()) sysfs.emplace(bus, chain);
    config_result = libusb_get_active_config_descriptor(device, &config);
    // Other code tests `config` for null; the result is kept so that no_config() can tell why.
    if (config_result != LIBUSB_SUCCESS) config = nullptr;
}

Device::~Device() {
    // No slot is in flight here: each keeps its device while libusb has it.
    for (auto& [number, interface] : interfaces) {
        for (auto& slot : interface.slots) libusb_free_transfer(slot.transfer);
    }
    card.reset();
    // Closed before the reference to the device is dropped at the end, since an open handle
    // depends on the device.
    handle.reset();
    if (config != nullptr) libusb_free_config_descriptor(config);
    libusb_unref_device(device);
}

// Call it under the device's mutex. The returned handle shares ownership, and libusb_close runs
// when the last copy is gone.
host::Result<Handle> Device::ensure_handle() {
    if (handle) return handle;
    libusb_device_handle* opened_handle = nullptr;
    if (const int result = libusb_open(device, &opened_handle); result != LIBUSB_SUCCESS) {
        return std::unexpected(failure(result));
    }
    handle = Handle(opened_handle, libusb_close);
    return handle;
}

// Goes by alternate setting 0 of each interface. With 1, 0 and 2 in the descriptor and 0 the
// control interface, the list grows as 1, then 0 1, then 0 1 2.
std::vector<std::uint8_t> Device::audio_interfaces() const {
    std::vector<std::uint8_t> numbers;
    if (config == nullptr) return numbers;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const auto& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceClass != LIBUSB_CLASS_AUDIO) continue;
        const auto number = interface.altsetting[0].bInterfaceNumber;
        // The control interface first: the sound driver probes it and takes the rest.
        if (interface.altsetting[0].bInterfaceSubClass == 1) {
            numbers.insert(numbers.begin(), number);
        } else {
            numbers.push_back(number);
        }
    }
    return numbers;
}

// Not found means the device is unconfigured and is passed on as it is; other results are reported
// as a damaged descriptor.
host::Error Device::no_config() const {
    if (config_result == LIBUSB_ERROR_NOT_FOUND) return failure(config_result);
    return {host::Status::damaged_descriptor, 0};
}

bool Device::kernel_holds(std::uint8_t interface) const {
    if (!sysfs) return false;
    const auto driver = sysfs->driver(interface);
    // usbfs stands for a program that claimed the interface, not for a driver of the kernel's own.
    return driver && *driver != "usbfs";
}

host::Result<std::unique_ptr<Host>> Host::create() {
    auto state = std::make_shared<State>();
    if (const int result = libusb_init(&state->context); result != LIBUSB_SUCCESS) {
        // No Host exists yet, so its destructor doesn't call libusb_exit for a context that was
        // never set up.
        return std::unexpected(failure(result));
    }
    return std::unique_ptr<Host>(new Host(std::move(state)));
}

Host::~Host() {
    {
        std::lock_guard lock(state_->mutex);
        // Must come before libusb_exit: destroying a device still closes handles and frees
        // descriptors through libusb.
        state_->devices.clear();
    }
    libusb_exit(state_->context);
}

host::Result<std::vector<std::shared_ptr<host::Device>>> Host::devices() {
    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list(state_->context, &list);
    if (count < 0) return std::unexpected(failure(static_cast<int>(count)));

    std::vector<std::shared_ptr<Device>> listed;
    {
        std::lock_guard lock(state_->mutex);
        std::map<libusb_device*, std::shared_ptr<Device>> current;
        for (ssize_t i = 0; i < count; ++i) {
            // The pointer identifies the device: our reference keeps libusb from freeing it and
            // using the address for another one.
            auto known = state_->devices.find(list[i]);
            auto device = known != state_->devices.end() ? known->second : std::make_shared<Device>(*state_, list[i]);
            current[list[i]] = device;
            listed.push_back(std::move(device));
        }
        for (auto& [key, device] : state_->devices) {
            if (current.contains(key)) continue;
            // Taken inside the host's mutex; code that needs both must lock in this order to avoid
            // a deadlock.
            std::lock_guard device_lock(device->mutex);
            device->present = false;  // unplugged: its handles are stale
        }
        state_->devices = std::move(current);
    }
    // The 1 drops the list's own references; known devices live on through theirs.
    libusb_free_device_list(list, 1);

    std::vector<std::shared_ptr<host::Device>> handles;
    for (auto& device : listed) {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(device->mutex);
            generation = device->generation;
        }
        handles.push_back(std::make_shared<DeviceHandle>(std::move(device), generation));
    }
    return handles;
}

host::Clock& Host::clock() { return state_->clock; }

}  // namespace usb_engine::libusb
