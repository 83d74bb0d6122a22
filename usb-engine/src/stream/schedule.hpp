#pragma once

// The stream thread's scheduling on Linux: SCHED_FIFO with the memory locked, or
// SCHED_DEADLINE (runtime 1 ms, deadline 4 ms, period 8 ms); normal priority where
// neither is allowed.

#include "usb_engine/stream/stream.hpp"

namespace usb_engine::stream {

// The calling thread's scheduling for as long as this lives: the one asked for, or the
// next best one allowed. Above normal priority the helper's memory is locked as it is
// touched (what is resident stays resident, nothing more is brought in for it), so that
// the thread never waits for a page to come back; the lock is let go at the end.
class Schedule {
public:
    explicit Schedule(Priority wanted);
    ~Schedule();
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    Priority got() const noexcept { return got_; }

private:
    Priority got_ = Priority::normal;
    bool locked_ = false;
};

}  // namespace usb_engine::stream
