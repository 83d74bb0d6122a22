#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "layout.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/sim/clock.hpp"
#include "usb_engine/sim/dac.hpp"

// The simulated device's state machine. Handles call in with the generation they were
// made in; a call of another generation, or while the device is gone, is stale.
namespace usb_engine::sim::detail {

using host::Result;
using host::Status;

// One isochronous transfer between its submission and its completion. Transfers are
// kept in the core's pool and reused, so that a stream that keeps its transfers queued
// makes the bus allocate nothing once warmed up; each one's vectors keep their room.
struct Transfer {
    std::uint64_t serial = 0;  // which submission; its completion action names it by this
    bool in_flight = false;    // between submission and finish
    std::uint64_t generation = 0;
    std::uint8_t interface = 0;
    std::uint8_t pipe = 0;
    bool out = true;
    unsigned frame_size = 0;  // OUT: bytes of an audio frame in its setting; 0 for none
    std::uint64_t first_microframe = 0;
    std::uint32_t microframes_per_packet = 1;
    // OUT: the caller's bytes, read as each packet goes out (the caller keeps them
    // untouched until the completion), so that nothing is copied unless recorded.
    std::span<const std::uint8_t> out_data;
    std::vector<std::uint8_t> in_data;  // IN: what the device answered, until delivered
    std::vector<host::IsochPacket> result;  // each packet's requested count, then its outcome
    std::size_t next = 0;         // packets that have been on the bus
    std::size_t next_offset = 0;  // where the next packet's bytes start
    std::span<std::uint8_t> in_buffer;
    std::span<host::IsochPacket> packets;
    host::Completion done;
    std::weak_ptr<Clock::Mailbox> box;
    Status status = Status::success;  // what the completion is called with

    std::uint64_t end_microframe() const {
        return first_microframe + result.size() * std::uint64_t{microframes_per_packet};
    }
};

// A finished transfer's completion, run on the waiting thread. It holds the transfer
// from the pool until it has run or been dropped, and lets go of the caller's
// completion then, as a transfer of its own would.
class Delivery {
public:
    explicit Delivery(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    Delivery(Delivery&&) noexcept = default;
    Delivery& operator=(Delivery&&) = delete;
    ~Delivery() {
        if (transfer_) transfer_->done = nullptr;
    }
    void operator()();

private:
    std::shared_ptr<Transfer> transfer_;
};

struct InterfaceState {
    bool open = false;
    std::uint8_t alternate = 0;
    std::weak_ptr<Clock::Mailbox> box;
};

// The DAC's FIFO while its streaming interface carries audio.
struct Fifo {
    bool playing = false;
    std::uint64_t buffered = 0;  // frames gathered before playing starts
    std::uint64_t start_microframe = 0;
    std::int64_t received = 0;  // frames put in since playing started, the start fill included
    std::uint64_t played_before = 0;  // by earlier runs of the clock
};

struct IsochRequest {
    std::uint8_t pipe = 0;
    std::uint64_t frame_start = 0;
    std::span<host::IsochPacket> packets;
    bool out = true;
    std::span<const std::uint8_t> data;  // OUT
    std::span<std::uint8_t> buffer;      // IN
    host::Completion done;
};

inline std::unexpected<host::Error> fail(Status status) { return std::unexpected(error(status)); }

struct Core : std::enable_shared_from_this<Core> {
    Core(Clock& clock, DacConfig config);

    Clock& clock;
    const DacConfig config;
    const layout::Layout layout;

    mutable std::mutex mutex;
    Recorder recorder;
    std::uint64_t generation = 1;
    bool plugged = true;
    bool present = true;
    Owner owner = Owner::system;
    bool device_open = false;
    std::uint8_t configuration = 0;
    std::map<std::uint8_t, InterfaceState> interfaces;
    std::uint32_t rate = 0;
    std::optional<std::uint32_t> pending_rate;
    unsigned polls_left = 0;
    std::map<std::uint8_t, std::int16_t> volumes;
    bool muted = false;
    bool volume_sticky = false;
    std::vector<RequestFault> faults;
    bool held = false;
    unsigned failing_submits = 0;
    Status submit_status = Status::too_late;
    unsigned failing_packets = 0;
    Status packet_status = Status::io;
    std::chrono::nanoseconds completion_delay{0};
    bool completions_stopped = false;
    std::vector<std::shared_ptr<Transfer>> pool;       // every transfer made
    std::vector<std::shared_ptr<Transfer>> transfers;  // in flight, in submission order
    std::uint64_t serials = 0;
    Fifo fifo;
    Stats stats;

    // All below expect `mutex` held, unless they say otherwise.
    bool live(std::uint64_t handle_generation) const {
        return plugged && present && handle_generation == generation;
    }
    std::uint64_t microframe_now() const;
    std::uint64_t bus_frame_now() const { return microframe_now() / 8; }
    std::chrono::nanoseconds time_of(std::uint64_t microframe) const;
    std::uint32_t feedback_value() const;

    // Takes the lock itself (it may wait out a time-out without it).
    Result<void> control(std::uint64_t generation, const host::ControlSetup& setup,
                         std::span<const std::uint8_t> out, std::uint16_t length,
                         std::vector<std::uint8_t>* reply, host::Timeouts timeouts);
    Result<void> class_request(const host::ControlSetup& setup, std::span<const std::uint8_t> out,
                               std::uint16_t length, std::vector<std::uint8_t>* reply);

    Result<void> open_interface(std::uint64_t generation, std::uint8_t number);
    Result<void> close_interface(std::uint64_t generation, std::uint8_t number);
    Result<void> set_alternate(std::uint64_t generation, std::uint8_t number,
                               std::uint8_t alternate);
    Result<const layout::Endpoint*> pipe(std::uint64_t generation, std::uint8_t number,
                                         std::uint8_t pipe) const;
    Result<void> submit(std::uint64_t generation, std::uint8_t number, IsochRequest request);
    Result<void> abort(std::uint64_t generation, std::uint8_t number, std::uint8_t pipe);

    // Off the bus for a while, to come back with that owner.
    void reenumerate(Owner to);
    void unplug();
    void plug();
    void come_back(std::uint64_t expected_generation);  // the end of a re-enumeration

    // A transfer of the pool that is neither in flight nor waiting to be delivered.
    const std::shared_ptr<Transfer>& free_transfer();
    // Puts the transfer's packets due by now on the bus.
    void run(Transfer& transfer);
    void packet(Transfer& transfer, std::size_t index);
    void take_frames(std::uint64_t microframe, std::uint64_t frames);
    void restart_fifo();
    // Ends every unfinished transfer that `which` selects with `status`.
    template <class Pred>
    void end_transfers(Pred which, Status status);
    void end_all(Status status);
    void finish(const std::shared_ptr<Transfer>& transfer, Status status);
    void reset_enumeration();
    void plug_state();  // the state of a device just powered up
};

}  // namespace usb_engine::sim::detail
