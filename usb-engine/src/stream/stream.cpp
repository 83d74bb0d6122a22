// The streaming engine: how the bus side and the audio side stay apart.
//
// The audio side is the ring. The app writes it at its own pace; the stream thread is
// its only reader and takes from it exactly what the next transfer's packets carry, in
// whole frames, never waiting for it: what the ring can't supply goes out as silence and
// is counted (an underrun when data comes back). So a slow writer costs a dry spell, not
// a late bus.
//
// The bus side is paced by the DAC alone. Eight transfers of 64 microframe packets
// (8 ms each) stay queued ahead of the bus; each completion frees a slot that is filled
// and queued again at once, right behind its predecessor. How many frames a packet
// carries follows the nominal rate, corrected by the DAC's explicit feedback, with the
// remainder carried from packet to packet, so the bytes leave at the DAC's clock and
// not at ours.
//
// The thread touches nothing that another thread holds while it streams: the feeder
// and the slots are its own, allocated before the first transfer; its owner sees only
// the atomic counters, the stop flag and the error in `Shared`. It waits on nothing
// but its completion queue, at most 0.1 s at a time, so it notices a stop or a silent
// bus within that time.

#include "usb_engine/stream/stream.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "../dac/devices.hpp"
#include "schedule.hpp"
#include "usb_engine/isoc.hpp"
#include "usb_engine/stream/feeder.hpp"

namespace usb_engine::stream {

using dac::UsbError;
using namespace std::chrono_literals;

std::optional<std::uint64_t> Shared::lowest_queue() const noexcept {
    const auto value = lowest_queue_.load(std::memory_order_relaxed);
    if (value == unmeasured) return std::nullopt;
    return value;
}

void Shared::lower_queue(std::uint64_t frames) noexcept {
    auto current = lowest_queue_.load(std::memory_order_relaxed);
    while (frames < current && !lowest_queue_.compare_exchange_weak(current, frames, std::memory_order_relaxed)) {
    }
}

std::optional<UsbError> Shared::error() const noexcept {
    if (error_state_.load(std::memory_order_acquire) != 2) return std::nullopt;
    return error_;
}

void Shared::record(UsbError error) noexcept {
    int expected = 0;
    if (!error_state_.compare_exchange_strong(expected, 1, std::memory_order_relaxed)) return;
    error_ = error;
    error_state_.store(2, std::memory_order_release);
}

struct Stream::State {
    std::optional<audio_ring::Consumer> reader;
};

namespace {

// The thread's one report to `Stream::start`.
class StartReport {
public:
    enum class Outcome { pending, started, failed, ended };

    void send(Outcome outcome, UsbError error = {}, Priority priority = Priority::normal) {
        {
            std::lock_guard lock(mutex_);
            if (outcome_ != Outcome::pending) return;
            outcome_ = outcome;
            error_ = error;
            priority_ = priority;
        }
        changed_.notify_all();
    }

    Outcome wait(UsbError& error, Priority& priority) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return outcome_ != Outcome::pending; });
        error = error_;
        priority = priority_;
        return outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_ = Outcome::pending;
    UsbError error_;
    Priority priority_ = Priority::normal;
};

// Whether the DAC is still on the bus; a listing is what notices an unplug.
bool still_there(dac::Link& link) { return dac::devices::find(link.host(), link.location()).has_value(); }

// Streams until stopped or an error; nothing here allocates or takes a lock that
// another thread holds, except the look at the bus after a second without progress.
dac::Result<void> run(dac::Link& link, isoc::Isoc& isoc, Feeder& feeder, Shared& shared, host::Clock& clock) {
    auto last_progress = clock.now();
    unsigned stopping_passes = 0;
    for (;;) {
        if (isoc.any_data_slot_free()) {
            if (auto reaped = isoc.reap(shared); !reaped) return reaped;
            if (shared.stop.load(std::memory_order_relaxed)) {
                feeder.stop();
                ++stopping_passes;
            }
            if (auto filled = feeder.fill(isoc, shared); !filled) return filled;
            last_progress = clock.now();
            continue;
        }
        auto bus = isoc.bus_frame();
        if (!bus) return std::unexpected(bus.error());
        if (auto fed = isoc.feedback(*bus, feeder); !fed) return fed;
        if (clock.now() - last_progress > 1s) {
            // A thread held up past a second (the helper stopped by the scheduler or a
            // debugger) finds its completions waiting: they come first, and the next
            // transfer, late for the bus, counts the gap. A DAC that is still there but
            // answered nothing for a second has stalled: a gap, and the stream waits on.
            // Only a DAC that left the bus is unplugged.
            isoc.wait(0ms);
            if (isoc.any_data_slot_free()) continue;
            if (!still_there(link)) return std::unexpected(UsbError::of(UsbError::Kind::Unplugged));
            shared.gaps.fetch_add(1, std::memory_order_relaxed);
            last_progress = clock.now();
        }
        isoc.wait(100ms);
        if (stopping_passes >= transfers_queued) return {};
    }
}

void body(const std::shared_ptr<dac::Link>& link, const uac2::caps::Choice& choice, audio_ring::Consumer reader,
          Priority wanted, Shared& shared, StartReport& report, Stream::State& state) {
    pthread_setname_np(pthread_self(), "usb-audio");
    Feeder feeder(std::move(reader), choice.wire, choice.rate, choice.setting.max_packet);

    const auto fail = [&](UsbError error) {
        shared.record(error);
        report.send(StartReport::Outcome::failed, error);
    };
    auto interface = link->streaming_interface(choice.setting.interface);
    if (!interface) {
        fail(UsbError::of(UsbError::Kind::NoDac));
    } else if (auto set = dac::mapped(interface->set_alternate(choice.setting.alternate)); !set) {
        fail(set.error());
    } else {
        const Schedule schedule(wanted);
        auto isoc = isoc::Isoc::create(*link, interface, choice.setting);
        if (!isoc) {
            fail(isoc.error());
        } else {
            report.send(StartReport::Outcome::started, {}, schedule.got());
            // The error is told before the transfers are drained, which may take a second.
            if (auto ran = run(*link, **isoc, feeder, shared, link->host().clock()); !ran) fail(ran.error());
            isoc->reset();
        }
        (void)interface->set_alternate(0);
    }
    link->streaming.store(false);
    state.reader = std::move(feeder.reader());
}

}  // namespace

dac::Result<Stream> Stream::start(std::shared_ptr<dac::Link> link, const uac2::caps::Choice& choice,
                                    audio_ring::Consumer reader, Priority priority) {
    auto shared = std::make_shared<Shared>();
    auto state = std::make_shared<State>();
    auto report = std::make_shared<StartReport>();
    std::thread thread;
    try {
        thread = std::thread([link = std::move(link), choice, reader = std::move(reader), priority, shared, state,
                              report]() mutable {
            try {
                body(link, choice, std::move(reader), priority, *shared, *report, *state);
            } catch (...) {
                // Only the start can throw (out of memory); the stream simply ends.
                link->streaming.store(false);
                state->reader.reset();
            }
            // The last reference gives the DAC back, here when its `Dac` went first.
            link.reset();
            report->send(StartReport::Outcome::ended);
        });
    } catch (const std::system_error&) {
        return std::unexpected(UsbError::of(UsbError::Kind::InUse));
    }

    UsbError error;
    Priority got = Priority::normal;
    switch (report->wait(error, got)) {
    case StartReport::Outcome::started:
        return Stream(std::move(shared), std::move(state), std::move(thread), got);
    case StartReport::Outcome::failed:
        thread.join();
        return std::unexpected(error);
    case StartReport::Outcome::pending:  // never: `wait` returns once the thread has told
    case StartReport::Outcome::ended:    // the thread ended before it could start
        break;
    }
    thread.join();
    return std::unexpected(UsbError::of(UsbError::Kind::InUse));
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
        priority_ = other.priority_;
    }
    return *this;
}

Stream::~Stream() { stop(); }

std::optional<audio_ring::Consumer> Stream::stop() {
    if (!thread_.joinable()) return std::nullopt;
    shared_->stop.store(true);
    thread_.join();
    return std::move(state_->reader);
}

}  // namespace usb_engine::stream
