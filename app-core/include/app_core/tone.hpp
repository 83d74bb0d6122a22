#pragma once

// The native-DSD check's test tone: a quiet 1 kHz sine made directly as a 1-bit stream by
// a second-order sigma-delta modulator, in the normalised DSD layout (left/right byte
// pairs, oldest bit first). It fades in over half a second so that it never starts with
// a click.

#include <cstdint>
#include <optional>
#include <span>

namespace app_core::tone {

class Tone {
public:
    // For a DSD stream whose 32-bit words run at `word_rate` per second and channel.
    explicit Tone(std::uint32_t word_rate);

    // Fills all of `buffer`, going on from where the previous call stopped. Both channels
    // get the same byte, left first; a call that ends between the two leaves the right
    // byte for the next call, so the pairing holds whatever the lengths.
    void fill(std::span<std::uint8_t> buffer);

private:
    // The next tone byte, advancing the sine and the fade.
    std::uint8_t next_byte();

    double phase_ = 0;       // radians, in [0, 2π)
    double step_;            // phase step per byte
    double amplitude_;       // peak relative to the modulator's full scale of ±1
    double level_ = 0;       // fade-in factor, 0 up to 1
    double fade_;            // increase of level_ per byte
    double first_sum_ = 0;   // the modulator's integrators
    double second_sum_ = 0;
    std::optional<std::uint8_t> right_;  // the right byte of a pair cut off by the last call
};

}  // namespace app_core::tone
