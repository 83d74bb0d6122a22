#pragma once

// What the libusb backend keeps of each device it has listed, shared by the handles of
// all its enumerations, and of each of its interfaces.

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "alsa.hpp"
#include "sysfs.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/libusb/host.hpp"

namespace usb_engine::libusb {

// libusb's handle of an opened device; closed when the last user lets go, so that a
// request still running on another thread keeps it.
using Handle = std::shared_ptr<libusb_device_handle>;

class SteadyClock final : public host::Clock {
public:
    std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleep_for(std::chrono::nanoseconds duration) override;
};

struct Queue;

// One isochronous transfer of ours, reused from submission to submission.
struct Slot {
    libusb_transfer* transfer = nullptr;
    int capacity = 0;  // packets the transfer was allocated for
    bool in_flight = false;
    std::uint8_t endpoint = 0;
    std::span<host::IsochPacket> packets;
    host::Completion done;
    struct InterfaceState* interface = nullptr;
    std::shared_ptr<struct Device> keep;  // while libusb has the transfer: its device
    Slot* next_finished = nullptr;        // in its queue's list of finished transfers
};

struct InterfaceState {
    std::uint8_t number = 0;
    bool claimed = false;   // by `open`
    unsigned borrowed = 0;  // claimed for class requests running now
    std::uint8_t alternate = 0;
    Queue* queue = nullptr;
    std::deque<Slot> slots;  // stable addresses
};

struct Device : std::enable_shared_from_this<Device> {
    Device(Host::State& host, libusb_device* device);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Host::State& host;
    libusb_device* const device;  // one reference held
    std::uint32_t location = 0;
    libusb_device_descriptor descriptor{};
    libusb_config_descriptor* config = nullptr;  // the active configuration, as libusb parsed it
    int config_result = LIBUSB_SUCCESS;          // why there is none
    std::optional<sysfs::Device> sysfs;

    std::mutex mutex;  // everything below
    std::uint64_t generation = 1;
    bool present = true;
    Handle handle;
    bool opened = false;  // by `open`
    std::map<std::uint8_t, InterfaceState> interfaces;
    std::unique_ptr<alsa::Card> card;  // while the sound driver has the device

    bool live(std::uint64_t handle_generation) const { return present && generation == handle_generation; }
    // libusb's handle, opened on first need.
    host::Result<Handle> ensure_handle();
    // Audio interfaces of the configuration descriptor, the control interface first.
    std::vector<std::uint8_t> audio_interfaces() const;
    bool kernel_holds(std::uint8_t interface) const;
    // Why there is no active configuration: none is set, or its descriptors don't read.
    host::Error no_config() const;
};

// An interface's completion queue: libusb's callback hands finished transfers to it,
// `wait` delivers them.
struct Queue final : host::CompletionQueue {
    Queue(Host::State& host, std::shared_ptr<Device> device, InterfaceState& interface)
        : host(host), device(std::move(device)), interface(interface) {}
    ~Queue() override;
    bool wait(std::chrono::nanoseconds timeout) override;

    Host::State& host;
    std::shared_ptr<Device> device;
    InterfaceState& interface;
    // Finished transfers in the order they finished, linked through their slots so that
    // handing one over allocates nothing; under the device's mutex.
    void push(Slot* slot);
    Slot* pop();
    Slot* first = nullptr;
    Slot* last = nullptr;
    int ready = 0;  // libusb's "completed" flag: set while any transfer waits here
};

struct Host::State {
    libusb_context* context = nullptr;
    SteadyClock clock;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();

    std::mutex mutex;
    std::map<libusb_device*, std::shared_ptr<Device>> devices;

    // Our count of 1 ms frames; not 0 at the start, so that nobody gets away with
    // assuming it.
    std::uint64_t bus_frame() const {
        const auto elapsed = std::chrono::steady_clock::now() - epoch;
        return 0x4000 + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
};

}  // namespace usb_engine::libusb
