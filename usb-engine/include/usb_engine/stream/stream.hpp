#pragma once

// Streaming the shared audio ring to a captured DAC from a thread of its own.
//
// The thread "usb-audio" reads the ring in whole frames, cuts the bytes into one packet
// per 125 µs microframe, keeps eight transfers of 64 packets (8 ms each) queued on the
// isochronous OUT endpoint and follows the DAC's explicit feedback where the setting has
// a feedback endpoint. Its owner only reads the counters in `Shared`, sets the stop flag
// and joins it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "audio_ring/ring.hpp"
#include "uac2/caps.hpp"
#include "usb_engine/dac/error.hpp"
#include "usb_engine/dac/link.hpp"

namespace usb_engine::stream {

// How the stream thread is scheduled.
enum class Priority : std::uint8_t {
    normal,    // as any other thread
    realtime,  // SCHED_FIFO with the memory locked, where allowed; else normal
    deadline,  // SCHED_DEADLINE (1 ms every 8 ms, within 4 ms), else as realtime
};

// What the stream thread and its owner share. Counters are relaxed: the owner only shows
// them.
struct Shared {
    std::atomic<std::uint64_t> frames{0};       // read from the ring and sent
    std::atomic<std::uint64_t> gaps{0};         // transfers that could not follow seamlessly
    std::atomic<std::uint64_t> underruns{0};    // dry spells of the ring that ended with data
    std::atomic<std::uint64_t> bad_packets{0};  // packets completed with a bad status
    std::atomic<bool> stop{false};              // set by the owner to end the stream

    // The fewest bus frames (ms) queued ahead of the bus at a refill once the queue was
    // full; none until one was measured.
    std::optional<std::uint64_t> lowest_queue() const noexcept;
    void lower_queue(std::uint64_t frames) noexcept;

    // The first error that ended the stream.
    std::optional<dac::UsbError> error() const noexcept;
    void record(dac::UsbError error) noexcept;  // only the first one counts

private:
    static constexpr std::uint64_t unmeasured = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> lowest_queue_{unmeasured};
    std::atomic<int> error_state_{0};  // 0 none, 1 being written, 2 written
    dac::UsbError error_;
};

class Stream {
public:
    // Spawns the thread and waits until it has started streaming or failed.
    static dac::Result<Stream> start(std::shared_ptr<dac::Link> link, const uac2::caps::Choice& choice,
                                       audio_ring::Consumer reader, Priority priority);

    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    // Ends the stream after its silent tail and returns the ring's reading end (none when
    // the thread ended abnormally, or on a second call).
    std::optional<audio_ring::Consumer> stop();

    std::optional<dac::UsbError> error() const noexcept { return shared_->error(); }
    const Shared& shared() const noexcept { return *shared_; }
    Shared& shared() noexcept { return *shared_; }
    // The scheduling the thread got.
    Priority priority() const noexcept { return priority_; }

    struct State;  // what the thread leaves behind: its reading end

private:
    Stream(std::shared_ptr<Shared> shared, std::shared_ptr<State> state, std::thread thread, Priority priority)
        : shared_(std::move(shared)), state_(std::move(state)), thread_(std::move(thread)), priority_(priority) {}

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<State> state_;
    std::thread thread_;
    Priority priority_ = Priority::normal;
};

}  // namespace usb_engine::stream
