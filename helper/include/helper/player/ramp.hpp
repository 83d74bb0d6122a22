#pragma once
// The volume ramp thread's work. A rise goes in 25 even steps 20 ms apart, half a second in
// all, so that it never jumps at the listener; a fall goes in one step. The ramp ends
// before any step once `generation` has moved on from `mine`, and at a failed step.

#include <atomic>
#include <cstdint>

#include "usb_engine/dac/dac.hpp"
#include "usb_engine/host.hpp"

namespace helper::player {

void ramp(const usb_engine::dac::Dac& dac, const std::atomic<std::uint64_t>& generation, std::uint64_t mine,
          float from, float to, usb_engine::host::Clock& clock);

}  // namespace helper::player
