/*
 * Checks how range replies, given as raw bytes, become usable values: clock_rates turns clock
 * subranges into a list of sample rates, and volume_range turns a volume reply into optional
 * limits in dB. The testing builders encode the subranges, so a table row states its input as
 * {minimum, maximum, resolution}. Cases with a wrong count or a missing byte are made by
 * overriding the announced count or by cutting the built reply.
 */
#include "uac2/replies.hpp"

#include <gtest/gtest.h>

#include "uac2/testing/builder.hpp"

namespace uac2::replies {
namespace {

using testing::ClockRange;
using Rates = std::vector<std::uint32_t>;

struct ClockCase {
    const char* name;
    std::vector<ClockRange> ranges;
    Rates expected;
};

// A listed rate must be on both a subrange's grid and the ladder: 44100 to 192000 in steps of
// 44100 also reaches 132300, which is off the ladder and so not expected.
const ClockCase clock_cases[] = {
    {"continuous range gives its two ends", {{44100, 192000, 0}}, {44100, 192000}},
    {"grid from the minimum", {{44100, 192000, 44100}}, {44100, 88200, 176400}},
    // A maximum off its subrange's grid is a rate the clock doesn't have.
    {"maximum off the grid is left out", {{48000, 200000, 48000}}, {48000, 96000, 192000}},
    {"maximum on the grid counts", {{48000, 192000, 48000}}, {48000, 96000, 192000}},
    {"discrete subranges", {{48000, 48000, 0}, {96000, 96000, 0}}, {48000, 96000}},
    {"ladder order and each rate once", {{96000, 96000, 0}, {44100, 44100, 0}, {96000, 96000, 0}}, {44100, 96000}},
    {"rates off the ladder are not listed", {{32000, 32000, 0}, {50000, 60000, 1}}, {}},
    {"resolution 1 takes every ladder rate inside", {{44100, 96000, 1}}, {44100, 48000, 88200, 96000}},
    {"minimum above maximum gives nothing", {{192000, 44100, 0}}, {}},
    {"DSD clock rates", {{1411200, 1536000, 0}}, {1411200, 1536000}},
    {"no subranges", {}, {}},
};

TEST(ClockRates, Table) {
    for (const auto& c : clock_cases) {
        EXPECT_EQ(clock_rates(testing::clock_range_reply(c.ranges)), c.expected) << c.name;
    }
}

TEST(ClockRates, ReadsOnlyTheSubrangesThatAreThere) {
    const std::vector<ClockRange> two{{44100, 44100, 0}, {48000, 48000, 0}};
    // The announced count is only an upper limit: 3 announced with 2 present yields 2, and 1
    // announced hides the second subrange though its bytes are there.
    EXPECT_EQ(clock_rates(testing::clock_range_reply(two, 3)), (Rates{44100, 48000}));
    EXPECT_EQ(clock_rates(testing::clock_range_reply(two, 1)), (Rates{44100}));
    auto cut = testing::clock_range_reply(two);
    cut.pop_back();  // the second subrange is no longer whole
    EXPECT_EQ(clock_rates(cut), (Rates{44100}));
    EXPECT_EQ(clock_rates(std::vector<std::uint8_t>{1}), Rates{});
    EXPECT_EQ(clock_rates({}), Rates{});
}

struct VolumeCase {
    const char* name;
    std::vector<std::uint8_t> reply;
    std::optional<VolumeRange> expected;
};

// Values are in 1/256 dB, so -12928 stands for -50.5 dB and 1536 for 6 dB. A given `announced`
// replaces the true count of one.
std::vector<std::uint8_t> volume(std::int16_t min, std::int16_t max, std::int16_t res,
                                 std::optional<std::uint16_t> announced = std::nullopt) {
    const testing::VolumeRange range{min, max, res};
    return testing::volume_range_reply(std::span(&range, 1), announced);
}

TEST(VolumeRange, Table) {
    // A whole reply is 8 bytes, a 16-bit count and three 16-bit values, so one byte less leaves no
    // complete subrange.
    auto seven = volume(-32768, 0, 256);
    seven.pop_back();
    const VolumeCase cases[] = {
        {"full range", volume(-32768, 0, 256), VolumeRange{-128.0f, 0.0f}},
        {"fractions of a dB", volume(-12800 - 128, 1536, 128), VolumeRange{-50.5f, 6.0f}},
        {"minimum equals maximum", volume(0, 0, 0), std::nullopt},
        {"minimum above maximum", volume(256, -256, 1), std::nullopt},
        {"no subrange announced", volume(-32768, 0, 256, 0), std::nullopt},
        {"seven bytes", seven, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(volume_range(c.reply), c.expected) << c.name;
}

}  // namespace
}  // namespace uac2::replies
