/*
 * Claims one USB interface through libusb, runs isochronous transfers on it and delivers their
 * completions on the thread that waits for them. `submit` fills a `Slot` and gives it to libusb,
 * `finished` links the slot into the interface's `Queue`, and `Queue::wait` pops it, writes the
 * packet results and calls the completion. The device's mutex guards the slots, the queue links
 * and the claim, and it is not held while a completion runs. A transfer needs an open device, a
 * claimed interface and a completion queue, in whichever order the last two came.
 */
#include "interface.hpp"

#include <algorithm>

#include "device.hpp"
#include "status.hpp"

namespace usb_engine::libusb {

namespace {

using host::Status;

// How far past the current frame a transfer may start: at frame 20000, `submit` takes starts from
// 20001 to 21000.
constexpr std::uint64_t frames_ahead = 1000;

std::unexpected<host::Error> fail(int result) { return std::unexpected(failure(result)); }
// Code 0, as no libusb result stands behind the error.
std::unexpected<host::Error> fail(Status status) { return std::unexpected(host::Error{status, 0}); }

// On whichever thread handles libusb's events: hand the transfer to its queue.
void LIBUSB_CALL finished(libusb_transfer* transfer) {
    // `submit` stored the slot's address here; it still holds because the deque never moves its
    // slots.
    auto* slot = static_cast<Slot*>(transfer->user_data);
    // Declared outside the lock's scope: this may be the last reference, and the device must not
    // be destroyed while its own mutex is locked.
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(slot->keep->mutex);
        if (auto* queue = slot->interface->queue) {
            // The slot stays `in_flight` until `wait` has delivered it, so `submit` can't reuse it
            // while its results are unread.
            queue->push(slot);
            return;
        }
        // Nobody waits for it any more.
        slot->in_flight = false;
        // The completion is dropped without being called.
        slot->done = nullptr;
        device = std::move(slot->keep);
    }
}

}  // namespace

// Appends to the list; the caller holds the device's mutex.
void Queue::push(Slot* slot) {
    // The slot may still carry a link from an earlier trip through the list.
    slot->next_finished = nullptr;
    if (last != nullptr) {
        last->next_finished = slot;
    } else {
        first = slot;
    }
    last = slot;
    // Makes libusb's event handling in `wait` return, also when another thread ran the callback.
    ready = 1;
}

Slot* Queue::pop() {
    Slot* slot = first;
    if (slot == nullptr) return nullptr;
    first = slot->next_finished;
    // `ready` falls only with the last slot: after two pushes and one pop it is still 1, and the
    // next `wait` has something to deliver.
    if (first == nullptr) {
        last = nullptr;
        ready = 0;
    }
    return slot;
}

// Drops what finished but was never delivered, without calling the completions. Transfers still
// with libusb are left running; their callback finds no queue and frees the slot itself.
Queue::~Queue() {
    std::vector<std::shared_ptr<Device>> kept;
    {
        std::lock_guard lock(device->mutex);
        // Under the same lock that `finished` takes, so a callback sees either a usable queue or
        // none.
        interface.queue = nullptr;
        while (Slot* slot = pop()) {
            slot->in_flight = false;
            slot->done = nullptr;
            // A slot lives inside the device that its `keep` holds, so a reference left here would
            // keep the device alive for good. The references are let go after the lock.
            kept.push_back(std::move(slot->keep));
        }
    }
}

// Delivers at most one completion per call and returns true for it, or false once the timeout has
// passed. The list is looked at before the clock, so a zero timeout still delivers a transfer that
// has already finished.
bool Queue::wait(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Slot* slot = nullptr;
        {
            std::lock_guard lock(device->mutex);
            slot = pop();
        }
        // The slot is read without the lock from here on: it is out of the list and still
        // `in_flight`, so no other thread takes it.
        if (slot != nullptr) {
            // On the waiting thread: the packets are the caller's to fill in.
            const auto* transfer = slot->transfer;
            for (int k = 0; k < transfer->num_iso_packets && k < static_cast<int>(slot->packets.size()); ++k) {
                const auto& packet = transfer->iso_packet_desc[k];
                auto& out = slot->packets[static_cast<std::size_t>(k)];
                out.status = status_of(packet.status);
                out.actual = static_cast<std::uint16_t>(packet.actual_length);
                // A transfer that ended early leaves the packets it never sent with its status.
                if (transfer->status != LIBUSB_TRANSFER_COMPLETED && out.status == Status::success && out.actual == 0 &&
                    out.requested > 0) {
                    // For example, a cancelled transfer's packet that asked for 192 bytes and
                    // still has the success and 0 bytes preset by `submit` becomes `aborted`. A
                    // packet that moved data keeps its success.
                    out.status = status_of(transfer->status);
                }
            }
            host::Result<void> result;
            if (transfer->status != LIBUSB_TRANSFER_COMPLETED) result = std::unexpected(transfer_failure(transfer->status));
            host::Completion done;
            std::shared_ptr<Device> kept;
            {
                // The slot is freed and the lock dropped before the completion runs, so that the
                // completion may submit again: that locks this same mutex, and may take this very
                // slot.
                std::lock_guard lock(device->mutex);
                done = std::move(slot->done);
                slot->in_flight = false;
                kept = std::move(slot->keep);
            }
            if (done) done(result);
            return true;
        }
        // Event handling can return with nothing for this queue, so the remaining time is worked
        // out afresh in each round.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds{0}) return false;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        // 2,500,000 microseconds become 2 s and 500,000 us. If a slot was pushed since the `pop`
        // above, `ready` is already set and libusb doesn't wait.
        timeval period{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
        (void)libusb_handle_events_timeout_completed(host.context, &period, &ready);
    }
}

host::Result<std::uint8_t> InterfaceHandle::number() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    return number_;
}

// Claims the interface; the device itself must have been opened first.
host::Result<void> InterfaceHandle::open() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!device_->opened || !device_->handle) return fail(Status::not_open);
    auto& interface = state();
    // libusb reports success for an interface that is already claimed, so a second `open`, from
    // this handle or another, has to be refused here.
    if (interface.claimed) return fail(LIBUSB_ERROR_BUSY);
    if (const int result = libusb_claim_interface(device_->handle.get(), number_); result != LIBUSB_SUCCESS) {
        return fail(result);
    }
    interface.claimed = true;
    // Pipes are looked up in setting 0 again, whatever was recorded before the last `close`.
    interface.alternate = 0;
    return {};
}

host::Result<void> InterfaceHandle::close() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    auto& interface = state();
    if (!interface.claimed || !device_->handle) return fail(Status::not_open);
    // This only asks for cancellation; the transfers still finish later, through the queue if
    // there is one.
    cancel(std::nullopt);
    // Cleared before the release, so the interface counts as closed even if libusb reports an
    // error.
    interface.claimed = false;
    if (const int result = libusb_release_interface(device_->handle.get(), number_); result != LIBUSB_SUCCESS) {
        return fail(result);
    }
    return {};
}

host::Result<void> InterfaceHandle::set_alternate(std::uint8_t alternate) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    auto& interface = state();
    if (!interface.claimed || !device_->handle) return fail(Status::not_open);
    cancel(std::nullopt);
    // libusb 1.0.26 lets go of the handle's lock without holding it when it finds the
    // device gone here, and closing the handle later aborts: ask first whether it is.
    if (libusb_kernel_driver_active(device_->handle.get(), number_) == LIBUSB_ERROR_NO_DEVICE) {
        return fail(LIBUSB_ERROR_NO_DEVICE);
    }
    if (const int result = libusb_set_interface_alt_setting(device_->handle.get(), number_, alternate);
        result != LIBUSB_SUCCESS) {
        return fail(result);
    }
    // Recorded only after success, because `endpoint` resolves pipes by it. The transfers were
    // cancelled either way.
    interface.alternate = alternate;
    return {};
}

// Pipes are numbered from 1 in descriptor order, so pipe 0 has no endpoint. The pointer leads into
// the device's parsed configuration and is not the caller's to free.
const libusb_endpoint_descriptor* InterfaceHandle::endpoint(std::uint8_t pipe) const {
    const auto* config = device_->config;
    if (config == nullptr || pipe == 0) return nullptr;
    // `at` throws for an interface without an entry; the callers go through `state()` first, which
    // creates it.
    const auto alternate = device_->interfaces.at(number_).alternate;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const auto& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const auto& setting = interface.altsetting[a];
            // Matched by the numbers in the descriptor, not by array position, as interface
            // numbers may have gaps.
            if (setting.bInterfaceNumber != number_ || setting.bAlternateSetting != alternate) continue;
            // With two endpoints, pipe 2 is `endpoint[1]` and pipe 3 is none.
            return pipe <= setting.bNumEndpoints ? &setting.endpoint[pipe - 1] : nullptr;
        }
    }
    return nullptr;
}

host::Result<std::uint8_t> InterfaceHandle::num_endpoints() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!state().claimed) return fail(Status::not_open);
    // Probes pipe 1, 2 and so on until one is missing. At 255 the cast wraps to pipe 0, which
    // `endpoint` refuses, so the loop ends.
    std::uint8_t count = 0;
    while (endpoint(static_cast<std::uint8_t>(count + 1)) != nullptr) ++count;
    return count;
}

host::Result<host::PipeProperties> InterfaceHandle::pipe_properties(std::uint8_t pipe) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!state().claimed) return fail(Status::not_open);
    const auto* found = endpoint(pipe);
    if (found == nullptr) return fail(LIBUSB_ERROR_INVALID_PARAM);
    // The low 11 bits are the packet size, the next two the extra transactions per microframe.
    // 0x1400 gives 1024 bytes and 2 extra, so 3 * 1024 = 3072 bytes.
    const unsigned size = found->wMaxPacketSize & 0x7ff;
    // The reserved value 3 is treated as 2.
    const unsigned transactions = 1 + std::min((found->wMaxPacketSize >> 11) & 3u, 2u);
    return host::PipeProperties{
        .direction = (found->bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 ? host::Direction::in : host::Direction::out,
        .number = static_cast<std::uint8_t>(found->bEndpointAddress & 0x0f),
        .type = static_cast<host::TransferType>(found->bmAttributes & 3),
        .max_packet_bytes = size * transactions,
        .interval = found->bInterval};
}

// The same count that `submit` checks `frame_start` against.
host::Result<std::uint64_t> InterfaceHandle::bus_frame_number() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    return device_->host.bus_frame();
}

host::Result<std::unique_ptr<host::CompletionQueue>> InterfaceHandle::create_completion_queue() {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    auto& interface = state();
    // One queue at a time; destroying it makes room for the next.
    if (interface.queue != nullptr) return fail(LIBUSB_ERROR_BUSY);
    auto queue = std::make_unique<Queue>(device_->host, device_, interface);
    // The caller owns the queue. This plain pointer stays valid because the queue's destructor
    // clears it.
    interface.queue = queue.get();
    return queue;
}

host::Result<void> InterfaceHandle::write_isoch(std::uint8_t pipe, std::span<const std::uint8_t> data,
                                                std::uint64_t frame_start, std::span<host::IsochPacket> packets,
                                                host::Completion done) {
    // libusb takes a mutable buffer for both directions; it only reads an OUT one.
    return submit(pipe, const_cast<std::uint8_t*>(data.data()), data.size(), frame_start, packets, std::move(done), false);
}

host::Result<void> InterfaceHandle::read_isoch(std::uint8_t pipe, std::span<std::uint8_t> buffer,
                                               std::uint64_t frame_start, std::span<host::IsochPacket> packets,
                                               host::Completion done) {
    return submit(pipe, buffer.data(), buffer.size(), frame_start, packets, std::move(done), true);
}

// Common path of both directions. The buffer and the packet array are used in place, so both must
// outlive the transfer, until its completion has run. An error returned here means that the
// completion will not be called.
host::Result<void> InterfaceHandle::submit(std::uint8_t pipe, std::uint8_t* bytes, std::size_t size,
                                           std::uint64_t frame_start, std::span<host::IsochPacket> packets,
                                           host::Completion done, bool in) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    auto& interface = state();
    if (!interface.claimed || !device_->handle) return fail(Status::not_open);
    if (interface.queue == nullptr) return fail(Status::no_completion_queue);
    const auto* found = endpoint(pipe);
    if (found == nullptr || (found->bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS ||
        ((found->bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) != in || packets.empty() || packets.size() > 0xffff) {
        return fail(LIBUSB_ERROR_INVALID_PARAM);
    }
    // `frame_start` is only checked against this window; it is not part of what libusb is given.
    const auto now = device_->host.bus_frame();
    if (frame_start <= now) return fail(Status::too_late);
    if (frame_start > now + frames_ahead) return fail(Status::too_early);
    std::size_t total = 0;
    for (const auto& packet : packets) total += packet.requested;
    // The buffer must hold all packets end to end, and libusb takes the length as an int.
    if (total > size || total > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return fail(LIBUSB_ERROR_INVALID_PARAM);
    }

    // A deque grows without moving its elements, so the slots that libusb and the queue point to
    // stay where they are.
    auto free_slot = std::ranges::find_if(interface.slots, [](const Slot& slot) { return !slot.in_flight; });
    Slot& slot = free_slot != interface.slots.end() ? *free_slot : interface.slots.emplace_back();
    const int count = static_cast<int>(packets.size());
    // A transfer allocated for 8 packets also serves 5; only a larger count allocates anew.
    // Freeing the null transfer of a new slot does nothing.
    if (slot.capacity < count) {
        libusb_free_transfer(slot.transfer);
        slot.transfer = libusb_alloc_transfer(count);
        // Capacity 0 after a failed allocation makes the next use of the slot try again.
        slot.capacity = slot.transfer != nullptr ? count : 0;
        if (slot.transfer == nullptr) return fail(LIBUSB_ERROR_NO_MEM);
    }
    libusb_fill_iso_transfer(slot.transfer, device_->handle.get(), found->bEndpointAddress, bytes, static_cast<int>(total),
                             count, finished, &slot, 0);
    for (int k = 0; k < count; ++k) {
        auto& packet = slot.transfer->iso_packet_desc[k];
        packet.length = packets[static_cast<std::size_t>(k)].requested;
        // Preset so that `wait` can recognise the packets libusb never touched.
        packet.actual_length = 0;
        packet.status = LIBUSB_TRANSFER_COMPLETED;
    }
    slot.endpoint = found->bEndpointAddress;
    slot.packets = packets;
    slot.done = std::move(done);
    slot.interface = &interface;
    // Keeps the device, and with it this slot, alive until the transfer has been delivered or
    // dropped.
    slot.keep = device_;
    slot.in_flight = true;
    if (const int result = libusb_submit_transfer(slot.transfer); result != LIBUSB_SUCCESS) {
        // libusb makes no callback for a transfer it refused, so the slot is freed here or it
        // would stay taken for good.
        slot.in_flight = false;
        slot.done = nullptr;
        slot.keep.reset();
        return fail(result);
    }
    return {};
}

// The caller holds the device's mutex. Slots that finished but wait for delivery still count as in
// flight; libusb refuses to cancel those, and that result is ignored.
void InterfaceHandle::cancel(std::optional<std::uint8_t> endpoint_address) {
    for (auto& slot : state().slots) {
        if (slot.in_flight && (!endpoint_address || slot.endpoint == *endpoint_address)) {
            (void)libusb_cancel_transfer(slot.transfer);
        }
    }
}

// Returns without waiting for the cancelled transfers, and succeeds when there were none.
host::Result<void> InterfaceHandle::abort_pipe(std::uint8_t pipe) {
    std::lock_guard lock(device_->mutex);
    if (!device_->live(generation_)) return std::unexpected(stale());
    if (!state().claimed) return fail(Status::not_open);
    const auto* found = endpoint(pipe);
    if (found == nullptr) return fail(LIBUSB_ERROR_INVALID_PARAM);
    cancel(found->bEndpointAddress);
    return {};
}

}  // namespace usb_engine::libusb
