#include "runtime/metronome.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace runtime {
namespace {

using namespace std::chrono_literals;
using Clock = Metronome::Clock;

// A period no test lives to see: every beat in these tests is a first one.
constexpr auto period = std::chrono::hours(1);

Clock::time_point passed() { return Clock::now() - 1s; }
Clock::time_point coming() { return Clock::now() + period; }

// A metronome on a context of the test's own. A beat due now reaches the reactor a moment
// after the timer was set: the beats expected are waited for, bounded against a hang, and
// then a poll shows whether any more were ready.
struct Rig {
    Rig() {
        EXPECT_TRUE(metronome) << metronome.error().message();
        // Keeps the reactor running while no wait is pending.
        busy.async_wait([](boost::system::error_code) {});
    }

    // Begins a wait that counts the beats it completes with.
    void wait() {
        metronome->async_wait([this](boost::system::error_code failed) {
            EXPECT_FALSE(failed) << failed.message();
            ++beats;
        });
    }

    int beats_after(int expected) {
        const auto give_up = Clock::now() + 20s;
        context.restart();
        while (beats < expected && Clock::now() < give_up) context.run_one_until(give_up);
        context.restart();
        context.poll();
        return beats;
    }

    boost::asio::io_context context;
    boost::asio::steady_timer busy{context, period};
    std::expected<Metronome, std::error_code> metronome = Metronome::open(context.get_executor());
    int beats = 0;
};

struct Stop {};
using Setting = std::variant<Clock::time_point, Stop>;

TEST(Metronome, TheLastSettingDecidesWhetherAPendingWaitCompletes) {
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        int beats;
    };
    const Case cases[] = {
        {"a first beat that has passed comes at once", {passed()}, 1},
        {"nothing started stays silent", {}, 0},
        {"a first beat to come stays silent until then", {coming()}, 0},
        {"a passed first beat in place of one to come comes", {coming(), passed()}, 1},
        {"one to come in place of a passed beat not yet taken stays silent", {passed(), coming()}, 0},
        {"a stop after a passed beat not yet taken stays silent", {passed(), Stop{}}, 0},
        {"a start after a stop beats again", {passed(), Stop{}, passed()}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_TRUE(rig.metronome);
        rig.wait();
        for (const auto& setting : c.settings) {
            if (const auto* first = std::get_if<Clock::time_point>(&setting)) {
                rig.metronome->start(*first, period);
            } else {
                rig.metronome->stop();
            }
        }
        EXPECT_EQ(rig.beats_after(c.beats), c.beats);
    }
}

// A beat completes one wait: the next waits for the next beat.
TEST(Metronome, ABeatCompletesOneWait) {
    Rig rig;
    ASSERT_TRUE(rig.metronome);
    rig.wait();
    rig.metronome->start(passed(), period);
    ASSERT_EQ(rig.beats_after(1), 1);
    rig.wait();
    EXPECT_EQ(rig.beats_after(1), 1) << "the beat already taken came again";
}

// The run task begins its next wait only once it has taken the last beat: one that came
// meanwhile completes that wait, whether the reactor saw it already or not.
TEST(Metronome, ABeatThatCameWithNoWaitPendingCompletesTheNext) {
    Rig rig;
    ASSERT_TRUE(rig.metronome);
    rig.metronome->start(passed(), period);
    EXPECT_EQ(rig.beats_after(0), 0);
    rig.wait();
    EXPECT_EQ(rig.beats_after(1), 1);
}

}  // namespace
}  // namespace runtime
