#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Readers of the RANGE replies of a DAC's clock and volume controls. A short or
// odd reply gives no rates or no range; they never fail otherwise.
namespace uac2::replies {

// The clock rates the system ever asks for, in the order they are listed. The two
// highest lie above every PCM rate: native DSD runs the clock at the DSD rate / 32.
inline constexpr std::array<std::uint32_t, 12> rate_ladder{
    44100, 48000, 88200, 96000, 176400, 192000,
    352800, 384000, 705600, 768000, 1411200, 1536000,
};

// The ladder rates the clock source's sampling-frequency RANGE reply offers, in
// ladder order.
std::vector<std::uint32_t> clock_rates(std::span<const std::uint8_t> reply);

struct VolumeRange {
    float lowest_db = 0;
    float highest_db = 0;
    friend bool operator==(const VolumeRange&, const VolumeRange&) = default;
};

// The first subrange of the feature unit's volume RANGE reply, or none.
std::optional<VolumeRange> volume_range(std::span<const std::uint8_t> reply);

}  // namespace uac2::replies
