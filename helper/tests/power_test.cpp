/*
 * Runs PowerWatcher against a private bus whose logind the tests control, and follows a sleep
 * notice from there to the run loop's channel and back through the Sleep event's acknowledge. The
 * tests stand in for the run loop: they receive the events, then answer, drop or withhold the
 * acknowledgement, and count the inhibitors on the bus to see whether sleep is still held. Where
 * the bus or logind is absent, the log is read instead.
 */
#include "helper/system/power.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus.hpp"
#include "fixtures.hpp"

namespace helper::system {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;

// A private bus with logind, which waits for delay inhibitors as long as `logind_waits` (or
// has no such setting), and the power thread watching it for a run loop's channel.
struct Watched {
    // The delay has to be set before the watcher starts, because the watcher reports a short one
    // at its start. An early return leaves `holding` false, so a test must assert `holding` before
    // it relies on the rest.
    explicit Watched(std::optional<std::chrono::microseconds> logind_waits = std::nullopt)
        : channel(server::event_channel().value()) {
        if (!bus.ready()) return;
        if (logind_waits && !bus.set_inhibit_delay_max(*logind_waits)) return;
        watcher.emplace(PowerWatcher::start(channel.first, channel.first));
        holding = bus.wait_for_inhibitors(1);
    }
    // When no event comes, the failure is recorded and a Quit stands in for it, so the caller's
    // check for Sleep or Wake fails too instead of reading an empty optional.
    server::Event next_event() {
        auto event = channel.second.receive(testing::deadline());
        EXPECT_TRUE(event) << "no event came";
        return event ? std::move(*event) : server::Event{server::Quit{}};
    }

    // The order of the members matters: the log is captured before the watcher can write to it,
    // and the watcher is destroyed before the channel and the bus it was started on.
    testing::LogLines log_lines;
    PrivateBus bus;
    std::pair<server::EventSender, server::EventReceiver> channel;
    std::optional<PowerWatcher> watcher;
    bool holding = false;  // the inhibitor was taken at start
};

TEST(Power, HoldsSleepUntilTheRunLoopAnswersAndAgainAfterTheWake) {
    Watched watched;
    ASSERT_TRUE(watched.holding);
    auto& bus = watched.bus;
    auto held = bus.inhibitors();
    ASSERT_TRUE(held && held->size() == 1);
    EXPECT_EQ(std::get<0>(held->front()), "sleep");
    EXPECT_EQ(std::get<3>(held->front()), "delay");

    // The run loop answers, or it has gone and its side of the answer with it.
    for (bool answered : {true, false}) {
        ASSERT_TRUE(bus.prepare_for_sleep(true));
        auto event = watched.next_event();
        ASSERT_TRUE(std::holds_alternative<server::Sleep>(event)) << event.index();
        EXPECT_EQ(bus.inhibitors()->size(), 1u) << "let go before the run loop answered";
        if (answered) {
            std::get<server::Sleep>(event).acknowledge.send({});
        } else {
            // The moved-out sender dies at the closing brace without having sent anything, which
            // is how a run loop that has gone looks to the watcher.
            auto dropped = std::move(std::get<server::Sleep>(event).acknowledge);
        }
        EXPECT_TRUE(bus.wait_for_inhibitors(0)) << answered;

        ASSERT_TRUE(bus.prepare_for_sleep(false));
        event = watched.next_event();
        EXPECT_TRUE(std::holds_alternative<server::Wake>(event)) << event.index();
        EXPECT_TRUE(bus.wait_for_inhibitors(1)) << "taken again after the wake";
    }
}

// Without an answer, sleep is let go after 10 s, or as soon as logind stops waiting for it
// (its default is 5 s), which the helper says when it starts.
TEST(Power, LetsSleepGoWithoutAnAnswerAfterTenSecondsOrWhenLogindStopsWaiting) {
    struct Case {
        std::optional<std::chrono::microseconds> logind_waits;
        std::chrono::microseconds held;
        std::optional<std::string> said;
    };
    // The shorter of the two limits decides: 60 s is beyond the helper's own 10 s, so 10 s holds
    // and nothing is said, while 2.5 s cuts the hold short and is announced.
    const Case cases[] = {
        {std::nullopt, longest_sleep_hold, std::nullopt},
        {60s, longest_sleep_hold, std::nullopt},
        {2500ms, 2500ms,
         "Tessaline: sleep waits at most 2.5 s for the DAC to be given back, as logind's InhibitDelayMaxSec allows"},
    };
    for (const auto& [logind_waits, held, said] : cases) {
        SCOPED_TRACE(logind_waits ? std::to_string(logind_waits->count()) + " us" : "no setting");
        Watched watched(logind_waits);
        ASSERT_TRUE(watched.holding);
        auto& bus = watched.bus;
        // Taken before the notice goes out, so that `waited` can't come out shorter than the real
        // hold.
        const auto announced = std::chrono::steady_clock::now();
        ASSERT_TRUE(bus.prepare_for_sleep(true));
        auto event = watched.next_event();
        ASSERT_TRUE(std::holds_alternative<server::Sleep>(event));
        // `event` must stay alive here: dropping its acknowledge would release the inhibitor at
        // once and end the measurement early.
        ASSERT_TRUE(bus.wait_for_inhibitors(0, 60s));  // the run loop still holds its answer
        const auto waited = std::chrono::steady_clock::now() - announced;
        EXPECT_GE(waited, held);
        if (held < longest_sleep_hold) {
            EXPECT_LT(waited, longest_sleep_hold);
        }

        std::vector<std::string> about_the_hold;
        for (const auto& line : watched.log_lines.lines()) {
            if (line.find("sleep waits") != std::string::npos) about_the_hold.push_back(line);
        }
        EXPECT_EQ(about_the_hold, said ? std::vector{*said} : std::vector<std::string>{});
    }
}

TEST(Power, OnlyLogindItselfAnnouncesSleep) {
    Watched watched;
    ASSERT_TRUE(watched.holding);
    auto& bus = watched.bus;
    ASSERT_TRUE(bus.impostor_prepare_for_sleep(true));
    // The genuine wake follows the impostor's notice so that the test needn't wait for nothing to
    // happen: had the impostor been believed, a Sleep would be the first event in the channel.
    ASSERT_TRUE(bus.prepare_for_sleep(false));
    auto event = watched.next_event();
    EXPECT_TRUE(std::holds_alternative<server::Wake>(event)) << "the impostor's notice was taken";
    EXPECT_EQ(bus.inhibitors()->size(), 1u);
}

TEST(Power, WithoutABusOrLogindItSaysSoAndTheHelperGoesOn) {
    // The first round has no bus at all, only an address where no socket exists; the second has a
    // running bus without logind on it.
    for (auto with : {std::optional<PrivateBus::With>(), std::optional(PrivateBus::With::Nothing)}) {
        testing::TempFolder folder;
        std::optional<PrivateBus> bus;
        if (with) {
            bus.emplace(*with);
            ASSERT_TRUE(bus->ready());
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder.path() + "/none").c_str(), 1);
        }
        testing::LogLines log_lines;
        auto [sender, events] = server::event_channel().value();
        auto watcher = PowerWatcher::start(sender, sender);
        EXPECT_TRUE(log_lines.wait_for("Tessaline: can't watch for sleep")) << (with ? "bus" : "no bus");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace helper::system
