#pragma once

// USB host access as the helper needs it, and nothing more.
//
// The helper was written against IOKit's USB user clients; this interface keeps their
// shape and their return codes, so that the helper's error mapping and its texts
// ("USB error 0x…") stay as they are. Behind it stands either the simulated DAC
// (usb_engine::sim) or, later, a libusb backend.
//
// Objects and their lifetimes
// - `Host::devices` lists the USB devices in registry order, each as a `Device` handle.
// - A `Device` handle stands for one enumeration of a device. After `re_enumerate`, or
//   once the device is unplugged, the handle is stale: every call on it, and on the
//   `Interface` handles taken from it, fails with `ret::no_device` (a stale handle's
//   `product_name` is none and `descendant_classes` empty). The device comes back as a
//   new handle in a later listing, with the same location; callers find it again by
//   location.
// - Class requests (`control_in`, `control_out`) work without `open`; configuration
//   changes and interface access need the device opened by us.
// - `Interface` handles come from `Device::interfaces` (the configured interfaces).
//   Alternate settings, pipes and isochronous transfers need the interface opened.
//   Pipe references count from 1 over the endpoints of the current alternate setting,
//   in descriptor order.
//
// Isochronous transfers, completions and the event wait
// - Frame numbers are USB bus frames (1 ms). `bus_frame_number` is the frame now on the
//   bus. A transfer names the bus frame its first entry goes out in; a start that is not
//   after the frame now on the bus fails at once with `ret::iso_too_old`, one more than
//   1000 frames ahead with `ret::iso_too_new`.
// - A frame list entry is one service interval of the pipe's endpoint: for a high-speed
//   endpoint of bInterval b, 2^(b−1) microframes (125 µs each); bInterval 1 is one
//   packet per microframe, so 64 entries span 8 bus frames.
// - The data of a transfer is laid out entry after entry, each taking its requested
//   count of bytes. The caller keeps the data, the buffer and the frame list alive and
//   untouched until the transfer's completion has run.
// - Asynchronous calls on an interface need its event source (`create_event_source`,
//   else they fail with `ret::usb_no_async_port`). The event source belongs to the
//   thread that created it: completions of that interface's transfers are delivered
//   only while that thread is inside `EventSource::wait`. There, and only there, the
//   frame list's `status` and `actual` fields and a read's buffer are filled in and the
//   completion is called, on the waiting thread, one completion per wait. A transfer
//   whose completion has not run yet is in flight. Destroying the event source drops
//   the completions not yet delivered; drain the transfers first (abort_pipe, then
//   wait for them).
// - `abort_pipe` ends every transfer in flight on the pipe; their completions come with
//   `ret::aborted` through the event wait like any other.
// - A transfer that ran its course completes with `ret::success`, also when some of its
//   entries failed: each entry's status tells. On unplug, transfers in flight complete
//   with `ret::no_device`.
// - A completion that captures no more than two pointers is stored without allocating.
//
// Time
// - `Host::clock` is the time base of the bus: the helper takes every time-out, pause and
//   deadline of its USB work from it (instead of the system's clock), so that the
//   simulation can run in virtual time. `EventSource::wait` and control request
//   time-outs count on the same clock.
//
// Threads
// - Every call is safe from any thread: the helper's main thread (listing, capture,
//   class requests), its volume ramp thread (class requests) and the stream thread
//   (its interface, pipes and event source) use the same device at once.
// - No call blocks longer than its own time-out; `control_in` and `control_out` block
//   up to their `Timeouts`, `EventSource::wait` up to its argument.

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

// An IOKit return code, with IOKit's values.
using Return = std::uint32_t;

namespace ret {
// Generic codes (IOKit's kIOReturn...).
inline constexpr Return success = 0;                    // kIOReturnSuccess
inline constexpr Return error = 0xe00002bc;             // kIOReturnError
inline constexpr Return no_memory = 0xe00002bd;         // kIOReturnNoMemory
inline constexpr Return no_resources = 0xe00002be;      // kIOReturnNoResources
inline constexpr Return no_device = 0xe00002c0;         // kIOReturnNoDevice
inline constexpr Return not_privileged = 0xe00002c1;    // kIOReturnNotPrivileged
inline constexpr Return bad_argument = 0xe00002c2;      // kIOReturnBadArgument
inline constexpr Return exclusive_access = 0xe00002c5;  // kIOReturnExclusiveAccess
inline constexpr Return unsupported = 0xe00002c7;       // kIOReturnUnsupported
inline constexpr Return not_open = 0xe00002cd;          // kIOReturnNotOpen
inline constexpr Return busy = 0xe00002d5;              // kIOReturnBusy
inline constexpr Return timeout = 0xe00002d6;           // kIOReturnTimeout
inline constexpr Return not_attached = 0xe00002d9;      // kIOReturnNotAttached
inline constexpr Return not_permitted = 0xe00002e2;     // kIOReturnNotPermitted
inline constexpr Return underrun = 0xe00002e7;          // kIOReturnUnderrun
inline constexpr Return overrun = 0xe00002e8;           // kIOReturnOverrun
inline constexpr Return aborted = 0xe00002eb;           // kIOReturnAborted
inline constexpr Return not_responding = 0xe00002ed;    // kIOReturnNotResponding
inline constexpr Return iso_too_old = 0xe00002ee;       // kIOReturnIsoTooOld
inline constexpr Return iso_too_new = 0xe00002ef;       // kIOReturnIsoTooNew
inline constexpr Return not_found = 0xe00002f0;         // kIOReturnNotFound
// USB family codes (IOKit's kIOUSB...).
inline constexpr Return usb_not_sent1 = 0xe000400e;            // kIOUSBNotSent1Err
inline constexpr Return usb_not_sent2 = 0xe000400f;            // kIOUSBNotSent2Err
inline constexpr Return usb_pipe_stalled = 0xe000404f;         // kIOUSBPipeStalled
inline constexpr Return usb_transaction_timeout = 0xe0004051;  // kIOUSBTransactionTimeout
inline constexpr Return usb_no_async_port = 0xe000405f;        // kIOUSBNoAsyncPortErr
}  // namespace ret

template <class T>
using Result = std::expected<T, Return>;

// IOKit's device speed values.
enum class Speed : std::uint8_t { low = 0, full = 1, high = 2, super = 3, super_plus = 4 };

// Options of `Device::re_enumerate`, IOKit's values.
namespace reenumerate {
inline constexpr std::uint32_t capture = 0x40000000;  // come back without the system's drivers
inline constexpr std::uint32_t release = 0x20000000;  // come back to the system's drivers
}  // namespace reenumerate

// The setup of a class or standard control request; wLength is given by the call.
struct ControlSetup {
    std::uint8_t request_type = 0;  // bmRequestType; bit 7 set for device-to-host
    std::uint8_t request = 0;       // bRequest
    std::uint16_t value = 0;        // wValue
    std::uint16_t index = 0;        // wIndex
};

// DeviceRequestTO's two time-outs.
struct Timeouts {
    std::chrono::milliseconds no_data{1000};
    std::chrono::milliseconds completion{1000};
};

enum class Direction : std::uint8_t { out = 0, in = 1 };
enum class TransferType : std::uint8_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

// What GetPipeProperties tells of a pipe.
struct PipeProperties {
    Direction direction = Direction::out;
    std::uint8_t number = 0;  // endpoint number, bits 0-3 of the address
    TransferType type = TransferType::control;
    std::uint32_t max_packet_bytes = 0;  // per (micro)frame, additional transactions included
    std::uint8_t interval = 0;           // bInterval
};

// One entry of an isochronous frame list (IOKit's IOUSBIsocFrame).
struct IsocFrame {
    Return status = ret::success;  // set at completion
    std::uint16_t requested = 0;   // bytes asked for
    std::uint16_t actual = 0;      // bytes moved; set at completion
};

// Called on the waiting thread, inside `EventSource::wait`, with the transfer's result.
using Completion = std::function<void(Return result)>;

// The monotonic time base of the bus.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// An interface's asynchronous event source, bound to the thread that created it.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Waits up to `timeout` for one completion of this source and delivers it on the
    // calling thread; true when one was delivered. Call only on the creating thread.
    virtual bool wait(std::chrono::nanoseconds timeout) = 0;
};

class Interface {
public:
    virtual ~Interface() = default;
    virtual Result<std::uint8_t> number() = 0;  // bInterfaceNumber
    virtual Result<void> open() = 0;           // exclusive; ret::exclusive_access when held
    virtual Result<void> close() = 0;
    virtual Result<void> set_alternate(std::uint8_t alternate) = 0;  // aborts its transfers
    virtual Result<std::uint8_t> num_endpoints() = 0;               // of the current setting
    virtual Result<PipeProperties> pipe_properties(std::uint8_t pipe) = 0;
    virtual Result<std::uint64_t> bus_frame_number() = 0;
    // Binds the source to the calling thread; one per interface.
    virtual Result<std::unique_ptr<EventSource>> create_event_source() = 0;
    // An isochronous OUT transfer of frames.size() entries; data holds the entries'
    // requested counts back to back.
    virtual Result<void> write_isoch(std::uint8_t pipe, std::span<const std::uint8_t> data,
                                     std::uint64_t frame_start, std::span<IsocFrame> frames,
                                     Completion done) = 0;
    // An isochronous IN transfer; entry k's bytes land in `buffer` after the requested
    // counts of the entries before it, when the completion is delivered.
    virtual Result<void> read_isoch(std::uint8_t pipe, std::span<std::uint8_t> buffer,
                                    std::uint64_t frame_start, std::span<IsocFrame> frames,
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
    // The registry property "USB Product Name" when it is a string.
    virtual std::optional<std::string> product_name() = 0;
    // The class names of every registry entry below the device (its interfaces and the
    // drivers attached to them), depth first.
    virtual std::vector<std::string> descendant_classes() = 0;
    // The configuration descriptor of that index, wTotalLength bytes, into `out`.
    virtual Result<void> configuration_descriptor(std::uint8_t index,
                                                  std::vector<std::uint8_t>& out) = 0;
    // Makes the device leave and come back; this handle turns stale at once.
    virtual Result<void> re_enumerate(std::uint32_t options) = 0;
    virtual Result<void> open() = 0;  // exclusive; ret::exclusive_access when held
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
    // The USB devices present, in registry order; an error when the registry can't be
    // searched.
    virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
    virtual Clock& clock() = 0;
};

}  // namespace usb_engine::host
