/*
 * Runs ramp on a simulated DAC and checks the volume sets that reach the bus together with the
 * pauses between them. PauseClock takes the place of real waiting: it records each pause and can
 * raise the shared generation after a chosen one, which is how a ramp is overtaken midway.
 */
#include "helper/player/ramp.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "rig.hpp"  // usb-engine's test helpers: SKIP_UNLESS_ROOT
#include "timed_bus.hpp"
#include "usb_engine/sim/dac.hpp"

namespace helper::player {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
namespace host = usb_engine::host;
namespace sim = usb_engine::sim;

// The ramp's pauses, of which one may move the generation on.
class PauseClock final : public host::Clock {
public:
    PauseClock(std::atomic<std::uint64_t>& generation, int moves_on_after)
        : generation_(generation), moves_on_after_(moves_on_after) {}

    nanoseconds now() override { return slept_; }
    void sleep_for(nanoseconds duration) override {
        slept_ += duration;
        pauses.push_back(duration);
        // The count is at least 1 by now, so a `moves_on_after` of 0 never matches.
        if (static_cast<int>(pauses.size()) == moves_on_after_) ++generation_;
    }

    std::vector<nanoseconds> pauses;

private:
    std::atomic<std::uint64_t>& generation_;
    const int moves_on_after_;
    nanoseconds slept_{0};
};

struct RampCase {
    const char* label;
    float from, to;
    int moves_on_after;  // the generation moves on after this pause; 0: never
    bool moved_on_before;  // the generation had moved on before the ramp began
    bool refused;          // the DAC refuses every volume set
    std::vector<std::int16_t> sets;  // 1/256 dB: all of them, or the first and the last
    std::size_t count;
};

class Ramp : public ::testing::TestWithParam<RampCase> {};

TEST_P(Ramp, StepsUntilDoneOrMovedOn) {
    SKIP_UNLESS_ROOT();
    const auto& c = GetParam();
    sim::Clock clock(sim::Time::virtual_time);
    testing::TimedBus bus(clock);
    auto simulated = bus.sim().add({});
    auto dac = usb_engine::dac::Dac::take(bus, sim::DacConfig{}.location);
    ASSERT_TRUE(dac);
    // Leaves only the ramp's own sets to be counted, whatever taking the DAC recorded.
    bus.forget_sets();
    if (c.refused) simulated->refuse({.request_type = 0x21, .selector = 0x02});

    std::atomic<std::uint64_t> generation{7};
    PauseClock pauses(generation, c.moves_on_after);
    // The generation stands at 7, so a ramp that was given 6 is already out of date and must set
    // nothing.
    ramp(*dac, generation, c.moved_on_before ? 6 : 7, c.from, c.to, pauses);

    std::vector<std::int16_t> sets;
    for (const auto& set : bus.volume_sets()) sets.push_back(set.value);
    ASSERT_EQ(sets.size(), c.count);
    if (c.count > 2) sets = {sets.front(), sets.back()};
    EXPECT_EQ(sets, c.sets);
    // A pause follows every set, the last one too, and a refused set ends the ramp without a
    // pause.
    EXPECT_EQ(pauses.pauses, std::vector<nanoseconds>(c.count, 20ms));
}

INSTANTIATE_TEST_SUITE_P(
    Ramp, Ramp,
    ::testing::Values(RampCase{"rise", -40, -20, 0, false, false, {-10035, -20 * 256}, 25},  // -39.2 dB first
                      RampCase{"fall", -20, -40, 0, false, false, {-40 * 256}, 1},
                      RampCase{"level", -20, -20, 0, false, false, {-20 * 256}, 1},
                      RampCase{"moved_on_during_the_rise", -40, -20, 3, false, false, {-10035, -9625}, 3},
                      RampCase{"moved_on_before_it_began", -40, -20, 0, true, false, {}, 0},
                      RampCase{"refused", -40, -20, 0, false, true, {}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace helper::player
