/*
 * Moves a DAC's volume to its target: a rise takes 25 steps with 20 ms after each, about half a
 * second, and anything else a single step.
 */
#include "helper/player/ramp.hpp"

#include <chrono>

namespace helper::player {

namespace {
constexpr int rise_steps = 25;
constexpr auto pause = std::chrono::milliseconds(20);
}  // namespace

void ramp(const usb_engine::dac::Dac& dac, const std::atomic<std::uint64_t>& generation, std::uint64_t mine,
          float from, float to, usb_engine::host::Clock& clock) {
    const int steps = to > from ? rise_steps : 1;
    for (int step = 1; step <= steps; ++step) {
        // Whoever raises the generation cancels the ramp, which then ends here before touching the
        // volume again.
        if (generation.load() != mine) return;
        // From -40 to -15 dB this gives -39, -38 and so on; the last step takes the target itself,
        // free of rounding.
        const float db = step == steps ? to : from + (to - from) * static_cast<float>(step) / rise_steps;
        if (!dac.set_volume_db(db)) return;
        clock.sleep_for(pause);
    }
}

}  // namespace helper::player
