// The usbfs node of an emulated DAC: what the kernel's usbfs does between a program and
// the device, with the simulated DAC as the device.

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>

#include "device.hpp"
#include "ioctl.hpp"

namespace usb_engine::emulated {

namespace {

using namespace std::chrono_literals;
using host::Status;

// How long a DAC that doesn't answer keeps a class request: longer than the 1 s that the
// helper gives one.
constexpr host::Timeouts request_timeouts{2s, 2s};

// How a finished transfer or packet ended, as the host controller reports it in the URB.
int urb_status(Status status) {
    // Negative, as the status fields of a URB hold it. The statuses that share the last group have
    // no closer match and read as a protocol error. Leaving out a default lets the compiler warn
    // about a status that has no case.
    switch (status) {
    case Status::success:
        return 0;
    case Status::aborted:
        return -ENOENT;
    case Status::no_device:
        return -ESHUTDOWN;
    case Status::stalled:
        return -EPIPE;
    case Status::timeout:
        return -ETIMEDOUT;
    case Status::overflow:
        return -EOVERFLOW;
    case Status::too_late:
    case Status::too_early:
        return -EXDEV;  // missed its interval
    case Status::io:
    case Status::invalid_argument:
    case Status::not_permitted:
    case Status::not_found:
    case Status::busy:
    case Status::not_open:
    case Status::no_completion_queue:
    case Status::interrupted:
    case Status::no_memory:
    case Status::unsupported:
    case Status::damaged_descriptor:
    case Status::no_sound_card:
    case Status::no_stream_list:
    case Status::bad_stream_list:
        break;
    }
    return -EPROTO;
}

// Why a call is refused at once.
int call_error(const host::Error& error) {
    // Positive, unlike `urb_status`, because `Call::fail` takes a plain errno. What has no closer
    // match becomes EIO.
    switch (error.status) {
    case Status::no_device:
        return ENODEV;
    case Status::too_late:
    case Status::too_early:
        return EXDEV;
    case Status::invalid_argument:
        return EINVAL;
    case Status::busy:
        return EBUSY;
    case Status::success:
    case Status::io:
    case Status::not_permitted:
    case Status::not_found:
    case Status::not_open:
    case Status::no_completion_queue:
    case Status::timeout:
    case Status::stalled:
    case Status::overflow:
    case Status::interrupted:
    case Status::no_memory:
    case Status::unsupported:
    case Status::aborted:
    case Status::damaged_descriptor:
    case Status::no_sound_card:
    case Status::no_stream_list:
    case Status::bad_stream_list:
        break;
    }
    return EIO;
}

// Turns UTF-8 into a USB string descriptor: a length byte, type 3, then UTF-16 with the low byte
// first. The length must fit one byte, so the loop stops at 254 bytes, which is 126 characters;
// longer text is cut.
std::vector<std::uint8_t> string_descriptor(const std::string& text) {
    std::vector<std::uint8_t> out{0, 3};
    for (std::size_t at = 0; at < text.size() && out.size() < 254;) {
        const auto lead = static_cast<unsigned char>(text[at]);
        char32_t point = lead;
        std::size_t extra = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : 3;
        // Masks off the length marker of the lead byte. For "é", C3 A9: `extra` is 1, the mask
        // 0x1f leaves 3, and the next byte makes it 3 << 6 | 0x29 = 0xe9.
        if (lead >= 0x80) point = lead & (0x3f >> extra);
        ++at;
        for (; extra > 0 && at < text.size(); --extra, ++at) point = point << 6 | (text[at] & 0x3f);
        // Beyond 16 bits a character would need a surrogate pair; the replacement character stands
        // in for it.
        if (point > 0xffff) point = 0xfffd;
        out.push_back(static_cast<std::uint8_t>(point));
        out.push_back(static_cast<std::uint8_t>(point >> 8));
    }
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}

}  // namespace

// Runs on umockdev's thread and holds the mutex throughout, so a program's ioctl, a completion and
// an unplugging never interleave. Transfers are only started here; they end in `complete_isoch` or
// `run_requests`, which queue the URB for a later reap.
void Dac::State::handle(ioctl::Call& call) {
    std::unique_lock lock(mutex);
    const auto request = call.request();
    // These still work once the DAC is gone, so that a program can collect the URBs that the
    // unplugging ended, as USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises.
    const bool reaping = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB ||
                         request == USBDEVFS_DISCARDURB;
    if (!present && !reaping) return call.fail(ENODEV);

    // usbfs's rule: an interface is a program's once it claimed it, or once it sent it
    // a request while nobody had it.
    const auto reach = [&](std::uint8_t interface) -> int {
        if (!bindings.contains(interface)) return ENOENT;
        const auto binding = bindings[interface];
        if (binding == Binding::program && claimed_by[interface] == call.client()) return 0;
        if (binding != Binding::none) return EBUSY;
        // The claim made on the way lasts like an explicit one, until a release, a detach or the
        // closing of the node.
        bind(interface, Binding::program, call.client());
        return 0;
    };
    const auto number_arg = [&]() -> std::optional<std::uint8_t> {
        auto arg = call.pointed(sizeof(unsigned int));
        if (!arg) return std::nullopt;
        return static_cast<std::uint8_t>(*ioctl::as<unsigned int>(arg));
    };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        auto caps = call.pointed(sizeof(std::uint32_t));
        if (!caps) return call.fail(EFAULT);
        *ioctl::as<std::uint32_t>(caps) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        return call.succeed();
    }
    case USBDEVFS_GET_SPEED:
        // Super speed and up are reported as high speed too.
        return call.succeed(config.speed >= host::Speed::high ? 3 : 2);  // USB_SPEED_HIGH, _FULL
    case USBDEVFS_CLAIMINTERFACE: {
        const auto number = number_arg();
        if (!number || !bindings.contains(*number)) return call.fail(EINVAL);
        // Claiming twice is fine for the same program; another program's claim gives EBUSY below.
        if (bindings[*number] == Binding::program && claimed_by[*number] == call.client()) return call.succeed();
        if (bindings[*number] != Binding::none) return call.fail(EBUSY);
        bind(*number, Binding::program, call.client());
        return call.succeed();
    }
    case USBDEVFS_RELEASEINTERFACE: {
        const auto number = number_arg();
        if (!number || bindings[*number] != Binding::program || claimed_by[*number] != call.client()) {
            return call.fail(EINVAL);
        }
        bind(*number, Binding::none);
        return call.succeed();
    }
    case USBDEVFS_SETINTERFACE: {
        auto arg = call.pointed(sizeof(usbdevfs_setinterface));
        if (!arg) return call.fail(EFAULT);
        const auto set = *ioctl::as<usbdevfs_setinterface>(arg);
        const auto number = static_cast<std::uint8_t>(set.interface);
        if (const int error = reach(number); error != 0) return call.fail(error);
        auto done = interfaces[number]->set_alternate(static_cast<std::uint8_t>(set.altsetting));
        if (!done) return call.fail(call_error(done.error()));
        // Endpoints of the interface start afresh after a change of setting. A leftover
        // `queue_end` would make the next URB queue behind transfers of the old setting.
        for (const auto& alt : layout.alternates) {
            if (alt.interface != number) continue;
            for (const auto& endpoint : alt.endpoints) queue_end.erase(endpoint.address);
        }
        return call.succeed();
    }
    case USBDEVFS_SETCONFIGURATION: {
        const auto value = number_arg();
        // The DAC has one configuration, already set, so choosing it again changes nothing.
        if (!value || *value != layout.configuration_value) return call.fail(EINVAL);
        return call.succeed();
    }
    case USBDEVFS_GETDRIVER: {
        auto arg = call.pointed(sizeof(usbdevfs_getdriver));
        if (!arg) return call.fail(EFAULT);
        auto* get = ioctl::as<usbdevfs_getdriver>(arg);
        const auto number = static_cast<std::uint8_t>(get->interface);
        if (!bindings.contains(number)) return call.fail(EINVAL);
        if (bindings[number] == Binding::none) return call.fail(ENODATA);
        std::snprintf(get->driver, sizeof get->driver, "%s", driver_name(bindings[number]));
        return call.succeed();
    }
    case USBDEVFS_IOCTL: {
        auto arg = call.pointed(sizeof(usbdevfs_ioctl));
        if (!arg) return call.fail(EFAULT);
        const auto command = *ioctl::as<usbdevfs_ioctl>(arg);
        const auto number = static_cast<std::uint8_t>(command.ifno);
        if (!bindings.contains(number)) return call.fail(EINVAL);
        if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (bindings[number] == Binding::none) return call.fail(ENODATA);
            // The test asked for this refusal through `Dac::refuse_detach`.
            if (refused_detach.contains(number)) return call.fail(EPERM);
            disconnect(number);
            return call.succeed();
        }
        if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            // As in the kernel, the result tells how it went: 1 when a driver took the interface,
            // 0 when none wanted it. The sound driver takes the DAC's other free audio interfaces
            // along with the one named.
            if (bindings[number] != Binding::none) return call.fail(EBUSY);
            if (!is_audio(number) || !bed.sound_driver_loaded) return call.succeed(0);  // no driver wants it
            connect_sound_driver();
            return call.succeed(1);
        }
        return call.fail(ENOTTY);
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return call.succeed();

    case USBDEVFS_SUBMITURB: {
        // The address of the program's own URB identifies it from here on: DISCARDURB looks it up,
        // and a reap hands it back.
        const auto address = call.value();
        auto header = call.pointed(sizeof(usbdevfs_urb));
        if (!header) return call.fail(EFAULT);
        const auto head = *ioctl::as<usbdevfs_urb>(header);
        auto urb = std::make_shared<Urb>();
        urb->client = call.client();
        urb->address = address;
        urb->type = head.type;
        urb->endpoint = head.endpoint;
        urb->buffer_length = static_cast<std::uint32_t>(std::max(head.buffer_length, 0));

        if (head.type == USBDEVFS_URB_TYPE_CONTROL) {
            // The buffer of a control URB begins with the eight setup bytes, which are read below
            // and again in `run_requests`.
            if (urb->buffer_length < 8) return call.fail(EINVAL);
            auto buffer = ioctl::Call::resolve(header.get(), offsetof(usbdevfs_urb, buffer), urb->buffer_length);
            if (!buffer) return call.fail(EFAULT);
            urb->data.assign(buffer->data, buffer->data + urb->buffer_length);
            const std::uint8_t type = urb->data[0];
            const std::uint16_t index = static_cast<std::uint16_t>(urb->data[4] | urb->data[5] << 8);
            std::optional<std::uint8_t> interface;
            // The recipient is in the low five bits of the request type: 1 is an interface, 2 an
            // endpoint. For an interface, the low byte of wIndex is its number; for audio requests
            // the high byte names a unit, so 0x0a00 is unit 10 of interface 0.
            if ((type & 0x1f) == 1) interface = static_cast<std::uint8_t>(index);
            if ((type & 0x1f) == 2) {
                // An endpoint stands for the interface whose current setting has it. If none has
                // it, or the request is for the device, no claim is needed.
                for (const auto& alt : layout.alternates) {
                    if (alt.alternate == sim->alternate(alt.interface) &&
                        std::ranges::any_of(alt.endpoints, [&](const auto& e) { return e.address == (index & 0xff); })) {
                        interface = alt.interface;
                    }
                }
            }
            if (interface) {
                if (const int error = reach(*interface); error != 0) return call.fail(error);
            }
            // Listed twice: `in_flight` lets DISCARDURB find it, and `requests` hands it to the
            // request thread, as the device may take seconds to answer and this thread must not
            // wait.
            in_flight.push_back(urb);
            requests.push_back(urb);
            requests_changed.notify_all();
            return call.succeed();
        }
        if (head.type != USBDEVFS_URB_TYPE_ISO) return call.fail(EINVAL);

        // The interface whose current setting has the endpoint.
        const std::uint8_t endpoint_address = head.endpoint;
        const sim::layout::Alternate* setting = nullptr;
        for (const auto& alt : layout.alternates) {
            if (alt.alternate != sim->alternate(alt.interface)) continue;
            if (std::ranges::any_of(alt.endpoints, [&](const auto& e) { return e.address == endpoint_address; })) {
                setting = &alt;
            }
        }
        if (setting == nullptr) return call.fail(ENOENT);
        if (const int error = reach(setting->interface); error != 0) return call.fail(error);
        const auto packets = head.number_of_packets;
        // Checked before the count goes into the size below, so that it can't be negative or huge.
        if (packets <= 0 || packets > 128) return call.fail(EINVAL);
        // The first block covered just the fixed part of the URB. The packet descriptors behind it
        // take 12 bytes each, so on a 64-bit system 8 packets make it 56 + 96 = 152 bytes.
        header.reset();
        auto whole = call.at(address, sizeof(usbdevfs_urb) + packets * sizeof(usbdevfs_iso_packet_desc));
        if (!whole) return call.fail(EFAULT);
        const auto* full = ioctl::as<usbdevfs_urb>(whole);
        std::size_t total = 0;
        for (int k = 0; k < packets; ++k) {
            const auto length = full->iso_frame_desc[k].length;
            // `IsochPacket` holds 16-bit lengths; a longer one would be cut short by the cast.
            if (length > 0xffff) return call.fail(EINVAL);
            urb->frames.push_back(host::IsochPacket{Status::success, static_cast<std::uint16_t>(length), 0});
            total += length;
        }
        // The packets lie back to back in the buffer, so their sum has to fit in it. It also
        // bounds the copy of OUT data below.
        if (total > urb->buffer_length) return call.fail(EINVAL);
        const bool in = (head.endpoint & 0x80) != 0;
        if (in) {
            urb->data.assign(total, 0);
        } else {
            auto buffer = ioctl::Call::resolve(whole.get(), offsetof(usbdevfs_urb, buffer), urb->buffer_length);
            if (!buffer) return call.fail(EFAULT);
            urb->data.assign(buffer->data, buffer->data + total);
        }

        // The simulated host names endpoints by pipe index, from 1 up, and the URB by address.
        // Number 1 with direction 1 is 0x81.
        auto& interface = *interfaces[setting->interface];
        std::optional<std::uint8_t> pipe;
        const auto endpoints = interface.num_endpoints();
        for (std::uint8_t ref = 1; endpoints && ref <= *endpoints; ++ref) {
            const auto properties = interface.pipe_properties(ref);
            if (properties && (properties->number | static_cast<unsigned>(properties->direction) << 7) == head.endpoint) {
                pipe = ref;
            }
        }
        if (!pipe) return call.fail(ENOENT);
        const auto* endpoint = &*std::ranges::find_if(setting->endpoints,
                                                      [&](const auto& e) { return e.address == endpoint_address; });
        // An isochronous interval is a power of two: bInterval 4 is 2^3, or 8 intervals. The clamp
        // keeps the shift between 0 and 15 for whatever the descriptor says, 0 included. The base
        // is one microframe at high speed and a frame of 8 at full speed, so 8 packets with
        // bInterval 4 at high speed last 64 microframes.
        const unsigned exponent = std::min(std::max<unsigned>(endpoint->interval, 1) - 1, 15u);
        const std::uint64_t microframes =
            static_cast<std::uint64_t>(packets) * ((config.speed >= host::Speed::high ? 1u : 8u) << exponent);
        const auto now = interface.bus_frame_number();
        if (!now) return call.fail(call_error(now.error()));
        // As soon as possible: right behind the URBs queued on the endpoint, or in the
        // first whole frame ahead.
        const auto queued = queue_end.find(head.endpoint);
        // With the bus at frame 100, a queue that ends at 105 makes the URB start at 105, without
        // a gap. If the queue ended at 101 or earlier, or there is none, it starts at 102, because
        // frame 100 is already running.
        const std::uint64_t start = queued != queue_end.end() && queued->second > *now + 1 ? queued->second : *now + 2;
        urb->start_frame = start;

        Urb* target = urb.get();
        // A bare pointer, used for lookup: `in_flight` owns the URB, and with it the data and
        // packets that the transfer works on, until the completion.
        const auto done = [this, target](host::Result<void> result) { complete_isoch(target, result); };
        auto sent = in ? interface.read_isoch(*pipe, urb->data, start, urb->frames, done)
                       : interface.write_isoch(*pipe, urb->data, start, urb->frames, done);
        if (!sent) return call.fail(call_error(sent.error()));
        // Rounded up to whole frames: 64 microframes make 8 frames, and 10 make 2.
        queue_end[head.endpoint] = start + (microframes + 7) / 8;
        // Added after the transfer was sent, yet in time: `complete_isoch` needs the mutex that is
        // held here, so it can't look for the URB before it is listed.
        in_flight.push_back(std::move(urb));
        return call.succeed();
    }

    case USBDEVFS_DISCARDURB: {
        const auto address = call.value();
        // Skipping discarded and finished URBs matters because a program may reuse the address
        // once it has reaped one, while the old transfer is still ending here.
        const auto it = std::ranges::find_if(in_flight, [&](const std::shared_ptr<Urb>& urb) {
            return urb->client == call.client() && urb->address == address && !urb->discarded && !urb->finished;
        });
        if (it == in_flight.end()) return call.fail(EINVAL);
        (*it)->discarded = true;
        (*it)->status = -ENOENT;
        // It can be reaped at once but stays in `in_flight`, since the transfer may still use its
        // buffers. Whoever ends the transfer removes it and drops the result.
        push_reapable(*it);
        return call.succeed();
    }

    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        auto& queue = reapable[call.client()];
        // Neither request waits: with nothing to reap the answer comes at once. After an
        // unplugging the queued URBs are handed out first, and then comes ENODEV.
        if (queue.empty()) return call.fail(present ? EAGAIN : ENODEV);
        const auto urb = queue.front();
        queue.pop_front();
        // All programs share one pipe, so it stays writable while a finished URB waits for any of
        // them.
        readiness->set(std::ranges::any_of(reapable, [](const auto& entry) { return !entry.second.empty(); }));

        // The argument points at the program's URB pointer: set it, then fill that URB in.
        auto slot = call.pointed(sizeof(std::uint64_t));
        if (!slot) return call.fail(EFAULT);
        std::memcpy(slot->data, &urb->address, sizeof urb->address);
        const bool isochronous = urb->type == USBDEVFS_URB_TYPE_ISO;
        // The packet descriptors are part of the block for isochronous URBs, so their results get
        // written back with the rest.
        const auto size = sizeof(usbdevfs_urb) + (isochronous ? urb->frames.size() * sizeof(usbdevfs_iso_packet_desc) : 0);
        auto block = ioctl::Call::resolve(slot.get(), 0, size);
        if (!block) return call.fail(EFAULT);
        auto* out = ioctl::as<usbdevfs_urb>(block);
        out->status = urb->status;
        // An isochronous URB has its direction in the endpoint address, a control URB in the top
        // bit of its first setup byte.
        const bool in = isochronous ? (urb->endpoint & 0x80) != 0 : !urb->data.empty() && (urb->data[0] & 0x80) != 0;
        if (isochronous) {
            int actual = 0;
            int errors = 0;
            for (std::size_t k = 0; k < urb->frames.size(); ++k) {
                const auto& frame = urb->frames[k];
                // A discarded URB was reaped without its transfer's results, so its packets all
                // count as cancelled and empty, and `error_count` equals their number.
                const int status = urb->discarded ? -ENOENT : urb_status(frame.status);
                out->iso_frame_desc[k].status = static_cast<unsigned int>(status);
                out->iso_frame_desc[k].actual_length = urb->discarded ? 0 : frame.actual;
                actual += static_cast<int>(out->iso_frame_desc[k].actual_length);
                errors += status != 0 ? 1 : 0;
            }
            out->actual_length = actual;
            out->error_count = errors;
            out->start_frame = static_cast<int>(urb->start_frame);
        } else {
            // Counts the data stage alone, without the eight setup bytes.
            out->actual_length = static_cast<int>(urb->actual);
        }
        // For a control transfer the copy starts with the program's own setup bytes, so the reply
        // lands at offset 8, where it looks for it. Discarded URBs leave the buffer as it was, as
        // the transfer may still be writing to `data`.
        if (in && !urb->discarded) {
            auto buffer = ioctl::Call::resolve(block.get(), offsetof(usbdevfs_urb, buffer), urb->buffer_length);
            if (buffer) std::copy_n(urb->data.begin(), std::min<std::size_t>(urb->data.size(), urb->buffer_length), buffer->data);
        }
        return call.succeed();
    }

    default:
        return call.fail(ENOTTY);
    }
}

// Called when the simulated host is done with an isochronous transfer. The packets' own results
// are in `frames` and get translated at the reap; `result` is for the URB as a whole.
void Dac::State::complete_isoch(Urb* urb, host::Result<void> result) {
    std::lock_guard lock(mutex);
    const auto it = std::ranges::find_if(in_flight, [&](const std::shared_ptr<Urb>& held) { return held.get() == urb; });
    if (it == in_flight.end()) return;
    // This reference keeps the URB alive after its entry is erased on the next line.
    const auto held = *it;
    in_flight.erase(it);
    // A discarded URB was queued by DISCARDURB already, or its program is gone.
    if (held->discarded) return;
    held->status = result ? 0 : urb_status(result.error().status);
    push_reapable(held);
}

void Dac::State::vanished(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex);
    // Closing the node lets go of its claims; its URBs die with it.
    for (const auto& [number, by] : std::map(claimed_by)) {
        // `bind` erases from `claimed_by`, which is why the loop walks a copy.
        if (by == client && bindings[number] == Binding::program) bind(number, Binding::none);
    }
    for (auto& urb : in_flight) {
        // Marked rather than erased, because running transfers still use their buffers. The mark
        // keeps their results from being queued for a client that no longer exists.
        if (urb->client == client) urb->discarded = true;
    }
    reapable.erase(client);
    // The queue just dropped may have been the one that kept the pipe writable.
    readiness->set(std::ranges::any_of(reapable, [](const auto& entry) { return !entry.second.empty(); }));
}

// The body of the request thread: it takes control URBs one at a time in the order of their
// submission, as the default control pipe does.
void Dac::State::run_requests() {
    for (;;) {
        std::unique_lock lock(mutex);
        requests_changed.wait(lock, [&] { return stopping || !requests.empty(); });
        // Requests still queued are dropped here; the DAC is going away.
        if (stopping) return;
        const auto urb = requests.front();
        requests.pop_front();
        // Copied while the mutex is held. `handle` has made sure that there are at least eight
        // bytes.
        const std::vector<std::uint8_t> setup_bytes(urb->data.begin(), urb->data.begin() + 8);
        const std::vector<std::uint8_t> out_data(urb->data.begin() + 8, urb->data.end());
        // The device may take up to the two seconds of `request_timeouts`. Holding the mutex that
        // long would block the program's other ioctls and the completions of its audio.
        lock.unlock();

        const host::ControlSetup setup{setup_bytes[0], setup_bytes[1],
                                       static_cast<std::uint16_t>(setup_bytes[2] | setup_bytes[3] << 8),
                                       static_cast<std::uint16_t>(setup_bytes[4] | setup_bytes[5] << 8)};
        const auto length = static_cast<std::uint16_t>(setup_bytes[6] | setup_bytes[7] << 8);
        const bool in = (setup.request_type & 0x80) != 0;
        std::vector<std::uint8_t> reply;
        int status = 0;
        // Bits 5 and 6 of the request type are 0 for a standard request. Those are answered here;
        // class and vendor requests go to the simulated DAC.
        if ((setup.request_type & 0x60) == 0) {
            // Standard requests: the descriptors the device carries.
            const std::uint8_t kind = setup.value >> 8;
            const std::uint8_t index = setup.value & 0xff;
            // Request 0x06 is GET_DESCRIPTOR, with the descriptor's type in the high byte of
            // wValue and its index in the low one. String 0 is the list of languages, here just
            // 0x0409, US English. String 2 is the index that the device descriptor gives for the
            // product name. What isn't known stalls, as on a real device.
            if (in && setup.request == 0x06 && kind == 3 && index == 0) {
                reply = {4, 3, 0x09, 0x04};
            } else if (in && setup.request == 0x06 && kind == 3 && index == 2 && config.product_name) {
                reply = string_descriptor(*config.product_name);
            } else if (in && setup.request == 0x06 && kind == 2) {
                reply = config.descriptor;
            } else {
                status = -EPIPE;
            }
            // A host often asks for the first 9 bytes of a configuration to learn its full length,
            // so a reply is cut to what was asked.
            if (reply.size() > length) reply.resize(length);
        } else {
            auto done = in ? device->control_in(setup, length, reply, request_timeouts)
                           : device->control_out(setup, out_data, request_timeouts);
            if (!done) status = urb_status(done.error().status);
        }

        lock.lock();
        const auto it = std::ranges::find(in_flight, urb);
        if (it != in_flight.end()) in_flight.erase(it);
        // Discarded while the request ran: the program has its URB back with -ENOENT, so the
        // answer is dropped and the buffer isn't touched.
        if (urb->discarded) continue;
        urb->status = status;
        if (in) {
            // The reply goes behind the setup bytes, as far as there is room: a 72-byte buffer
            // takes 64 bytes of it, whatever wLength said.
            urb->actual = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), urb->data.size() - 8));
            std::copy_n(reply.begin(), urb->actual, urb->data.begin() + 8);
        } else {
            urb->actual = status == 0 ? static_cast<std::uint32_t>(out_data.size()) : 0;
        }
        push_reapable(urb);
    }
}

// The body of a completion thread, one for each interface with isochronous endpoints. A queue that
// can't be created ends the thread at once.
void Dac::State::serve_completions(std::uint8_t number) {
    auto source = interfaces[number]->create_completion_queue();
    if (!source) return;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // Looked at between waits of at most 50 ms, which bounds how long the destructor has
            // to wait for this thread. The lock is let go before the wait, because
            // `complete_isoch` takes the same mutex.
            if (stopping) return;
        }
        (*source)->wait(50ms);
    }
}

}  // namespace usb_engine::emulated
