/*
 * Moves audio to the DAC in isochronous transfers and reads its rate feedback, using a fixed set
 * of slots for each direction. A slot goes from idle to in_flight when it is handed to the bus, to
 * done in the completion callback, and back to idle once its result has been looked at. For data,
 * submit() does the first step and reap() the last; feedback() does both for its own slots.
 * submit() also leaves its start frame in data_frame_, from which feedback() lines up its reads.
 * The slots must outlive the transfers that use them, which shapes the destructor.
 */
#include "usb_engine/isoc.hpp"

#include <algorithm>
#include <cstring>

#include "util/byte_order.hpp"

namespace usb_engine::isoc {

namespace {

using dac::UsbError;
using namespace std::chrono_literals;

constexpr std::uint16_t feedback_packet_bytes = 4;  // 16.16 frames per microframe

// Pipes are numbered from 1 and endpoints by address, so each pipe's address is rebuilt from its
// number and direction bit: number 1 with direction 1 gives 0x81. A pipe that can't be queried
// ends the search with its error.
dac::Result<std::uint8_t> find_pipe(host::Interface& interface, std::uint8_t address) {
    auto count = dac::mapped(interface.num_endpoints());
    if (!count) return std::unexpected(count.error());
    for (unsigned pipe = 1; pipe <= *count; ++pipe) {
        auto properties = dac::mapped(interface.pipe_properties(static_cast<std::uint8_t>(pipe)));
        if (!properties) return std::unexpected(properties.error());
        const unsigned found = properties->number | static_cast<unsigned>(properties->direction) << 7;
        if (found == address) return static_cast<std::uint8_t>(pipe);
    }
    return std::unexpected(UsbError::of(UsbError::Kind::NoDac));
}

// A restart of the feedback reads 16 bus frames ahead, moved back onto the data
// transfers' grid (at most 7 frames earlier, so still well ahead of the bus): reads and
// transfers then end together, and one wake of the thread serves both.
std::uint64_t feedback_restart(std::uint64_t bus_frame, std::optional<std::uint64_t> data_frame) {
    const std::uint64_t ahead = bus_frame + 16;
    if (!data_frame) return ahead;
    const std::uint64_t n = stream::frames_per_transfer;
    // With 8 frames per transfer, bus frame 1000 and data frame 1003: ahead is 1016, the
    // remainders are 0 and 3, so it moves back 5 to 1011, which again leaves 3. Adding n before
    // subtracting keeps the unsigned sum from wrapping.
    return ahead - (ahead % n + n - *data_frame % n) % n;
}

bool gone(const host::Result<void>& result) { return !result && result.error().status == host::Status::no_device; }

}  // namespace

// May return early with a half-built object, whose destructor then runs. So completions_ and
// slots_ stay null until they are made, and the destructor and in_flight() check for that.
dac::Result<std::unique_ptr<Isoc>> Isoc::create(dac::Link& link, std::shared_ptr<host::Interface> interface,
                                                  const uac2::Setting& setting) {
    std::unique_ptr<Isoc> isoc(new Isoc(link, std::move(interface)));
    auto data = find_pipe(*isoc->interface_, setting.endpoint);
    if (!data) return std::unexpected(data.error());
    isoc->data_pipe_ = *data;

    if (setting.has_feedback) {
        auto pipe = find_pipe(*isoc->interface_, setting.feedback_endpoint);
        if (!pipe) return std::unexpected(pipe.error());
        isoc->feedback_pipe_ = *pipe;
        // One packet per service interval of 2^n microframes.
        const unsigned n = std::min(std::max<unsigned>(setting.feedback_interval, 1) - 1, 15u);
        const unsigned packets = n < 3 ? (64u >> n) : 8u;
        isoc->feedback_packets_ = packets;
        // Eight microframes make a frame. For n = 0 that is 64 packets in 8 frames, for n = 3 it
        // is 8 packets in 8 frames; from n = 4 on the packets stay at 8 and the span doubles, to
        // 16 frames and up.
        isoc->feedback_frames_ = (std::uint64_t{packets} << n) / 8;
    }

    auto completions = dac::mapped(isoc->interface_->create_completion_queue());
    if (!completions) return std::unexpected(completions.error());
    isoc->completions_ = std::move(*completions);

    isoc->slots_ = std::make_shared<Slots>();
    // Sized once for a transfer full of the largest packets; submit() refuses data that doesn't
    // fit.
    for (auto& slot : isoc->slots_->data) slot.buffer.assign(stream::packets_per_transfer * setting.max_packet, 0);
    return isoc;
}

Isoc::~Isoc() {
    if (!completions_) return;
    auto& clock = link_.host().clock();
    const auto began = clock.now();
    bool aborted = false;
    while (in_flight()) {
        const auto waited = clock.now() - began;
        if (waited > 1s) break;
        // Transfers get 150 ms to end by themselves, then one abort, and after a second in all the
        // wait is given up. If each wait below lasts its full 100 ms, the abort goes out at the
        // 200 ms check.
        if (waited >= 150ms && !aborted) {
            aborted = true;
            (void)interface_->abort_pipe(data_pipe_);
            if (feedback_pipe_) (void)interface_->abort_pipe(*feedback_pipe_);
        }
        completions_->wait(100ms);
    }
    completions_.reset();
    // The bus may still read or fill what it was given: keep that memory until the
    // device has gone back to the system.
    if (in_flight()) link_.park(std::move(slots_));
}

bool Isoc::in_flight() const noexcept {
    if (!slots_) return false;  // `create` failed before making them
    const auto flying = [](const auto& slot) { return slot.state == SlotState::in_flight; };
    return std::ranges::any_of(slots_->data, flying) || std::ranges::any_of(slots_->feedback, flying);
}

// A done slot counts as free here, but buffer() and submit() take idle ones only, so reap() has to
// run before it can be used.
bool Isoc::any_data_slot_free() const noexcept {
    return std::ranges::any_of(slots_->data, [](const DataSlot& slot) { return slot.state != SlotState::in_flight; });
}

dac::Result<std::uint64_t> Isoc::bus_frame() { return dac::mapped(interface_->bus_frame_number()); }

Isoc::DataSlot* Isoc::idle_slot() noexcept {
    auto slot = std::ranges::find_if(slots_->data, [](const DataSlot& s) { return s.state == SlotState::idle; });
    return slot == slots_->data.end() ? nullptr : &*slot;
}

// Lets the caller write samples straight into the slot that submit() would take next. The span is
// empty when no slot is idle.
std::span<std::uint8_t> Isoc::buffer() {
    DataSlot* slot = idle_slot();
    if (slot == nullptr) return {};
    return slot->buffer;
}

dac::Result<void> Isoc::submit(std::uint64_t frame_start, std::span<const std::uint16_t> sizes,
                                 std::span<const std::uint8_t> data) {
    DataSlot* slot = idle_slot();
    if (slot == nullptr) return std::unexpected(UsbError::of(UsbError::Kind::InUse));
    if (data.size() > slot->buffer.size() || sizes.size() != slot->packets.size()) {
        return std::unexpected(UsbError::of(UsbError::Kind::Io));
    }
    // Samples written through buffer() are normally in place already. If a reap() in between has
    // freed an earlier slot, submit() takes that one and the copy brings them over.
    if (data.data() != slot->buffer.data()) std::memcpy(slot->buffer.data(), data.data(), data.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) slot->packets[k] = host::IsochPacket{host::Status::success, sizes[k], 0};
    // Set before the call, so that a completion arriving at once isn't overwritten with in_flight.
    slot->state = SlotState::in_flight;
    // The callback keeps this bare pointer, so the slot must stay at its address until the
    // transfer completes, even past the life of this object; that is why the slots are shared and
    // can be parked.
    DataSlot* target = slot;
    auto sent = interface_->write_isoch(data_pipe_, std::span<const std::uint8_t>(slot->buffer.data(), data.size()),
                                        frame_start, slot->packets, [target](host::Result<void> result) {
                                            target->state = SlotState::done;
                                            target->result = result;
                                        });
    if (!sent) {
        // The bus didn't take it, so the slot is free for another try and data_frame_ keeps the
        // last accepted start.
        slot->state = SlotState::idle;
        return std::unexpected(UsbError::from(sent.error()));
    }
    data_frame_ = frame_start;
    return {};
}

// Frees finished slots and adds their failed packets to the shared count. Of the transfer results,
// only a lost device is returned as an error; it ends the pass, and later done slots wait for the
// next call.
dac::Result<void> Isoc::reap(stream::Shared& shared) noexcept {
    for (auto& slot : slots_->data) {
        if (slot.state != SlotState::done) continue;
        const auto bad = std::ranges::count_if(
            slot.packets, [](const host::IsochPacket& p) { return p.status != host::Status::success; });
        if (bad > 0) shared.bad_packets.fetch_add(static_cast<std::uint64_t>(bad), std::memory_order_relaxed);
        slot.state = SlotState::idle;
        if (gone(slot.result)) return std::unexpected(UsbError::from(slot.result.error()));
    }
    return {};
}

// Passes on what finished reads brought and sends each free slot out again, so that reads keep
// following one another. Does nothing for a DAC without a feedback endpoint.
dac::Result<void> Isoc::feedback(std::uint64_t bus_frame, stream::Feeder& feeder) noexcept {
    if (!feedback_pipe_) return {};
    for (auto& slot : slots_->feedback) {
        if (slot.state == SlotState::in_flight) continue;
        if (slot.state == SlotState::done && slot.result) {
            for (unsigned k = 0; k < feedback_packets_; ++k) {
                const auto& packet = slot.packets[k];
                // Failed packets and those of another length are skipped, so the feeder sees only
                // whole values. At 48 kHz, 6 frames per microframe arrive as 0x00060000.
                if (packet.status != host::Status::success || packet.actual != feedback_packet_bytes) continue;
                feeder.feedback(util::load_le<std::uint32_t>(slot.buffer.data() + k * feedback_packet_bytes));
            }
        }
        slot.state = SlotState::idle;

        // A start less than two frames ahead of the bus is given up and the chain begins anew.
        // Otherwise reads join without a gap: with 8 frames each, 1019 follows 1011.
        if (next_feedback_frame_ < bus_frame + 2) next_feedback_frame_ = feedback_restart(bus_frame, data_frame_);
        for (unsigned k = 0; k < feedback_packets_; ++k) {
            slot.packets[k] = host::IsochPacket{host::Status::success, feedback_packet_bytes, 0};
        }
        slot.state = SlotState::in_flight;
        FeedbackSlot* target = &slot;
        auto sent = interface_->read_isoch(
            *feedback_pipe_, std::span<std::uint8_t>(slot.buffer.data(), feedback_packets_ * feedback_packet_bytes),
            next_feedback_frame_, std::span<host::IsochPacket>(slot.packets.data(), feedback_packets_),
            [target](host::Result<void> result) {
                target->state = SlotState::done;
                target->result = result;
            });
        if (sent) {
            // Moves on only for an accepted read; after a refusal the same start frame is there
            // for the next attempt.
            next_feedback_frame_ += feedback_frames_;
            continue;
        }
        slot.state = SlotState::idle;
        // Too old: tried again at the next pass. Too new: a long feedback interval puts the
        // later slots beyond what the bus takes ahead; they wait until it has caught up.
        if (sent.error().status != host::Status::too_late && sent.error().status != host::Status::too_early) {
            return std::unexpected(UsbError::from(sent.error()));
        }
    }
    return {};
}

}  // namespace usb_engine::isoc
