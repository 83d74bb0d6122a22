#pragma once

// USB host access as the helper needs it, and nothing more.
//
// The interface speaks USB: devices, configurations, interfaces and their alternate
// settings, class requests, isochronous pipes and bus frames. Its failures come as a
// `Status` of its own, which every backend maps its platform's codes to, together with
// the backend's own number for the "USB error 0x…" text. Behind it stands either the
// simulated DAC (usb_engine::sim) or, later, a libusb backend.
//
// Objects and their lifetimes
// - `Host::devices` lists the USB devices in the order the system lists them, each as a
//   `Device` handle.
// - A `Device` handle stands for one enumeration of a device. After it was taken from
//   the system or given back, or once the device is unplugged, the handle is stale:
//   every call on it, and on the `Interface` handles taken from it, fails with
//   `Status::no_device` (a stale handle has no product name and no driver). The device
//   comes back as a new handle in a later listing, with the same location; callers find
//   it again by location.
// - Class requests (`control_in`, `control_out`) work without `open`; configuration
//   changes and interface access need the device opened by us.
// - `Interface` handles come from `Device::interfaces` (the configured interfaces).
//   Alternate settings, pipes and isochronous transfers need the interface opened.
//   Pipe references count from 1 over the endpoints of the current alternate setting,
//   in descriptor order.
//
// Isochronous transfers, completions and the completion queue
// - Frame numbers are USB bus frames (1 ms). `bus_frame_number` is the frame now on the
//   bus. A transfer names the bus frame its first packet goes out in; a start that is
//   not after the frame now on the bus fails at once with `Status::too_late`, one more
//   than 1000 frames ahead with `Status::too_early`.
// - A packet is one service interval of the pipe's endpoint: for a high-speed endpoint
//   of bInterval b, 2^(b−1) microframes (125 µs each); bInterval 1 is one packet per
//   microframe, so 64 packets span 8 bus frames.
// - The data of a transfer is laid out packet after packet, each taking its requested
//   count of bytes. The caller keeps the data, the buffer and the packet list alive and
//   untouched until the transfer's completion has run.
// - Asynchronous calls on an interface need its completion queue
//   (`create_completion_queue`, else they fail with `Status::no_completion_queue`). The
//   queue belongs to the thread that created it: completions of that interface's
//   transfers are delivered only while that thread is inside `CompletionQueue::wait`.
//   There, and only there, the packets' `status` and `actual` fields and a read's buffer
//   are filled in and the completion is called, on the waiting thread, one completion
//   per wait. A transfer whose completion has not run yet is in flight. Destroying the
//   queue drops the completions not yet delivered; drain the transfers first
//   (abort_pipe, then wait for them).
// - `abort_pipe` ends every transfer in flight on the pipe; their completions come with
//   `Status::aborted` through the queue like any other.
// - A transfer that ran its course completes with success, also when some of its
//   packets failed: each packet's status tells. On unplug, transfers in flight complete
//   with `Status::no_device`.
// - A completion that captures no more than two pointers is stored without allocating.
//
// Time
// - `Host::clock` is the time base of the bus: the helper takes every time-out, pause and
//   deadline of its USB work from it (instead of the system's clock), so that the
//   simulation can run in virtual time. `CompletionQueue::wait` and control request
//   time-outs count on the same clock.
//
// Threads
// - Every call is safe from any thread: the helper's main thread (listing, taking the
//   device, class requests), its volume ramp thread (class requests) and the stream
//   thread (its interface, pipes and completion queue) use the same device at once.
// - No call blocks longer than its own time-out; `control_in` and `control_out` block
//   up to their `Timeouts`, `CompletionQueue::wait` up to its argument.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace usb_engine::host {

// How a call or a transfer ended, in the words of USB rather than of one platform.
enum class Status : std::uint8_t {
    success,
    io,                   // the host or the bus failed in a way none of the others names
    invalid_argument,     // a call the rules of this interface don't allow
    not_permitted,        // the system denies us access to the device
    no_device,            // unplugged, or the handle is stale
    not_found,            // no such descriptor or interface
    busy,                 // a driver or another program holds the device or interface
    not_open,             // the call needs the device or interface opened by us first
    no_completion_queue,  // an asynchronous call on an interface without its queue
    timeout,              // the device didn't answer in time
    stalled,              // the endpoint answered with a stall
    overflow,             // the device sent more than was asked for
    interrupted,          // a signal or the system cut the call short
    no_memory,
    unsupported,
    aborted,    // ended by abort_pipe, a new alternate setting or configuration, or a close
    too_late,   // an isochronous start at or before the frame now on the bus
    too_early,  // an isochronous start more than 1000 frames ahead of the bus
    // What the system keeps or publishes of a device, which a backend reads instead of
    // asking the device (its descriptors, and while the system's driver has the device,
    // what that driver found of it), doesn't read as the system writes it:
    damaged_descriptor,  // the device's descriptors don't hold together
    no_sound_card,       // the driver's sound card of the device is missing or can't be opened
    no_stream_list,      // the driver lists no playback stream of the device
    bad_stream_list,     // the driver's list of the device's streams can't be read
};

// A failure: its status and the backend's own number for it, which the user sees in
// "USB error 0x…".
struct Error {
    Status status = Status::io;
    std::uint32_t code = 0;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Slowest first.
enum class Speed : std::uint8_t { low, full, high, super, super_plus };

// The setup of a class or standard control request; wLength is given by the call.
struct ControlSetup {
    std::uint8_t request_type = 0;  // bmRequestType; bit 7 set for device-to-host
    std::uint8_t request = 0;       // bRequest
    std::uint16_t value = 0;        // wValue
    std::uint16_t index = 0;        // wIndex
};

// A control request's two time-outs: for the device to begin its answer, and for the
// whole request.
struct Timeouts {
    std::chrono::milliseconds no_data{1000};
    std::chrono::milliseconds completion{1000};
};

enum class Direction : std::uint8_t { out = 0, in = 1 };
enum class TransferType : std::uint8_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

// What a pipe is, from its endpoint descriptor.
struct PipeProperties {
    Direction direction = Direction::out;
    std::uint8_t number = 0;  // endpoint number, bits 0-3 of the address
    TransferType type = TransferType::control;
    std::uint32_t max_packet_bytes = 0;  // per (micro)frame, additional transactions included
    std::uint8_t interval = 0;           // bInterval
};

// One packet of an isochronous transfer.
struct IsochPacket {
    Status status = Status::success;  // set at completion
    std::uint16_t requested = 0;      // bytes asked for
    std::uint16_t actual = 0;         // bytes moved; set at completion
};

// Called on the waiting thread, inside `CompletionQueue::wait`, with the transfer's result.
using Completion = std::function<void(Result<void> result)>;

// The monotonic time base of the bus.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// An interface's queue of completions, bound to the thread that created it.
class CompletionQueue {
public:
    virtual ~CompletionQueue() = default;
    // Waits up to `timeout` for one completion of this queue and delivers it on the
    // calling thread; true when one was delivered. Call only on the creating thread.
    virtual bool wait(std::chrono::nanoseconds timeout) = 0;
};

class Interface {
public:
    virtual ~Interface() = default;
    virtual Result<std::uint8_t> number() = 0;  // bInterfaceNumber
    virtual Result<void> open() = 0;           // exclusive; Status::busy when held
    virtual Result<void> close() = 0;
    virtual Result<void> set_alternate(std::uint8_t alternate) = 0;  // aborts its transfers
    virtual Result<std::uint8_t> num_endpoints() = 0;               // of the current setting
    virtual Result<PipeProperties> pipe_properties(std::uint8_t pipe) = 0;
    virtual Result<std::uint64_t> bus_frame_number() = 0;
    // Binds the queue to the calling thread; one per interface.
    virtual Result<std::unique_ptr<CompletionQueue>> create_completion_queue() = 0;
    // An isochronous OUT transfer of packets.size() packets; data holds the packets'
    // requested counts back to back.
    virtual Result<void> write_isoch(std::uint8_t pipe, std::span<const std::uint8_t> data,
                                     std::uint64_t frame_start, std::span<IsochPacket> packets,
                                     Completion done) = 0;
    // An isochronous IN transfer; packet k's bytes land in `buffer` after the requested
    // counts of the packets before it, when the completion is delivered.
    virtual Result<void> read_isoch(std::uint8_t pipe, std::span<std::uint8_t> buffer,
                                    std::uint64_t frame_start, std::span<IsochPacket> packets,
                                    Completion done) = 0;
    virtual Result<void> abort_pipe(std::uint8_t pipe) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual Result<std::uint32_t> location() = 0;  // the USB location ID
    virtual Result<Speed> speed() = 0;
    virtual Result<std::uint16_t> vendor() = 0;   // idVendor
    virtual Result<std::uint16_t> product() = 0;  // idProduct
    virtual Result<std::uint16_t> release() = 0;  // bcdDevice
    // The product string of the device, when it has one.
    virtual std::optional<std::string> product_name() = 0;
    // Whether a driver of the system is attached to any of its interfaces.
    virtual bool has_driver() = 0;
    // The configuration descriptor of that index, wTotalLength bytes, into `out`.
    virtual Result<void> configuration_descriptor(std::uint8_t index,
                                                  std::vector<std::uint8_t>& out) = 0;
    // Makes the device leave the system's drivers, so that we may open it and its
    // interfaces; it comes back without them. This handle turns stale at once. A failure
    // leaves it with the drivers it had.
    virtual Result<void> take_from_system() = 0;
    // Makes the device go back to the system's drivers; this handle turns stale at once.
    // Status::not_found when no driver took it (none wants it).
    virtual Result<void> give_back_to_system() = 0;
    virtual Result<void> open() = 0;  // exclusive; Status::busy when held
    virtual Result<void> close() = 0;
    virtual Result<std::uint8_t> configuration() = 0;  // bConfigurationValue, 0 unconfigured
    virtual Result<void> set_configuration(std::uint8_t value) = 0;
    // A device-to-host request of up to `length` bytes; `reply` gets what came back.
    virtual Result<void> control_in(const ControlSetup& setup, std::uint16_t length,
                                    std::vector<std::uint8_t>& reply, Timeouts timeouts) = 0;
    // A host-to-device request carrying `data`.
    virtual Result<void> control_out(const ControlSetup& setup, std::span<const std::uint8_t> data,
                                     Timeouts timeouts) = 0;
    // The interfaces of the current configuration, in descriptor order.
    virtual Result<std::vector<std::shared_ptr<Interface>>> interfaces() = 0;
    virtual Result<std::uint64_t> bus_frame_number() = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // The USB devices present, in the order the system lists them; an error when they
    // can't be listed.
    virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
    virtual Clock& clock() = 0;
};

}  // namespace usb_engine::host
