/*
 * Decodes RANGE replies, which start with a 16-bit subrange count followed by the subranges. The
 * announced count is checked against the bytes received, so a reply cut short yields what it fully
 * holds.
 */
#include "uac2/replies.hpp"

#include <algorithm>

#include "util/byte_order.hpp"

namespace uac2::replies {
namespace {

struct Subrange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t resolution = 0;

    // Only rates the clock really has count: with a resolution the grid from the
    // minimum (the maximum only when on it), without one the two ends.
    bool has(std::uint32_t rate) const {
        // This also keeps the subtraction below from wrapping. With minimum and resolution both
        // 44100, 88200 is on the grid and 48000 isn't.
        if (rate < min || rate > max) return false;
        if (resolution == 0) return rate == min || rate == max;
        return (rate - min) % resolution == 0;
    }
};

}  // namespace

std::vector<std::uint32_t> clock_rates(std::span<const std::uint8_t> reply) {
    std::vector<std::uint32_t> rates;
    if (reply.size() < 2) return rates;
    const std::size_t announced = util::load_le<std::uint16_t>(reply.data());
    // A 26-byte reply announcing 3 subranges holds two whole ones of 12 bytes, so two are read.
    const std::size_t count = std::min(announced, (reply.size() - 2) / 12);
    std::vector<Subrange> ranges;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* range = reply.data() + 2 + 12 * i;
        ranges.push_back({util::load_le<std::uint32_t>(range), util::load_le<std::uint32_t>(range + 4),
                          util::load_le<std::uint32_t>(range + 8)});
    }
    // Going through the ladder gives each rate once even when subranges overlap.
    for (auto rate : rate_ladder) {
        if (std::any_of(ranges.begin(), ranges.end(), [rate](const Subrange& r) { return r.has(rate); }))
            rates.push_back(rate);
    }
    return rates;
}

std::optional<VolumeRange> volume_range(std::span<const std::uint8_t> reply) {
    if (reply.size() < 8) return std::nullopt;
    const unsigned announced = util::load_le<std::uint16_t>(reply.data());
    if (announced < 1) return std::nullopt;
    const std::int16_t min = util::load_le<std::int16_t>(reply.data() + 2);
    const std::int16_t max = util::load_le<std::int16_t>(reply.data() + 4);
    if (min >= max) return std::nullopt;
    // The raw values are signed steps of 1/256 dB: -16384 becomes -64 dB.
    return VolumeRange{static_cast<float>(min) / 256.0f, static_cast<float>(max) / 256.0f};
}

}  // namespace uac2::replies
