#pragma once

// The stream thread's scheduling on Linux: SCHED_FIFO with the memory locked, or
// SCHED_DEADLINE (runtime 1 ms, deadline 4 ms, period 8 ms); normal priority where
// neither is allowed.

#include "usb_engine/stream/stream.hpp"

namespace usb_engine::stream {

// Gives the calling thread the scheduling asked for, or the next best one allowed, and
// returns what it got.
Priority schedule_this_thread(Priority wanted);

}  // namespace usb_engine::stream
