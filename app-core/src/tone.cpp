#include "app_core/tone.hpp"

#include <algorithm>
#include <cmath>

namespace app_core::tone {

namespace {

constexpr double two_pi = 6.283185307179586;
// 2π × 1000 Hz.
constexpr double radians_per_second = 6283.185307179586;
// Half of 10^-2.5: about -56 dB below the modulator's full scale.
constexpr double quiet = 0.0015811388300841897;

}  // namespace

Tone::Tone(std::uint32_t word_rate) {
    const double bytes_per_second = 32.0 * word_rate / 8;
    step_ = radians_per_second / bytes_per_second;
    amplitude_ = quiet;
    fade_ = 2 / bytes_per_second;  // full level after half a second
}

std::uint8_t Tone::next_byte() {
    // One sample per byte, held for its eight bits.
    const double sample = amplitude_ * level_ * std::sin(phase_);
    std::uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // A zero counts as positive: it decides the idle pattern's fifth bit.
        const bool one = second_sum_ >= 0;
        const double y = one ? 1.0 : -1.0;
        byte = static_cast<std::uint8_t>(byte << 1 | (one ? 1 : 0));
        first_sum_ += (sample - y) * 0.5;
        second_sum_ += (first_sum_ - y) * 0.5;
    }
    level_ = std::min(level_ + fade_, 1.0);
    phase_ = std::fmod(phase_ + step_, two_pi);
    return byte;
}

void Tone::fill(std::span<std::uint8_t> buffer) {
    auto out = buffer.begin();
    if (right_ && out != buffer.end()) {
        *out++ = *right_;
        right_.reset();
    }
    while (out != buffer.end()) {
        const auto byte = next_byte();
        *out++ = byte;
        if (out == buffer.end()) {
            right_ = byte;
            break;
        }
        *out++ = byte;
    }
}

}  // namespace app_core::tone
