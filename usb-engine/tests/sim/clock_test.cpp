#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "usb_engine/sim/clock.hpp"

namespace usb_engine::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimClock, VirtualTimeJumpsWhenTheOnlyThreadWaits) {
    Clock clock(Time::virtual_time);
    const auto real = std::chrono::steady_clock::now();
    clock.sleep_for(60s);
    EXPECT_EQ(clock.now(), 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - real, 5s);
}

TEST(SimClock, ActionsRunAtTheirMomentInOrder) {
    Clock clock(Time::virtual_time);
    std::vector<std::pair<int, std::chrono::nanoseconds>> ran;
    clock.schedule(20ms, [&] { ran.emplace_back(3, clock.now()); });
    clock.schedule(10ms, [&] { ran.emplace_back(1, clock.now()); });
    clock.schedule(10ms, [&] {
        ran.emplace_back(2, clock.now());
        clock.schedule(15ms, [&] { ran.emplace_back(4, clock.now()); });
    });
    clock.sleep_for(30ms);
    const std::vector<std::pair<int, std::chrono::nanoseconds>> expected{
        {1, 10ms}, {2, 10ms}, {4, 15ms}, {3, 20ms}};
    EXPECT_EQ(ran, expected);
}

TEST(SimClock, MailboxItemsRunOnTheWaitingThreadOneAtATime) {
    Clock clock(Time::virtual_time);
    Clock::Mailbox box;
    std::thread::id ran_on;
    int ran = 0;
    clock.schedule(5ms, [&] {
        for (int i = 0; i < 2; ++i) {
            clock.post(box, [&] {
                ran_on = std::this_thread::get_id();
                ++ran;
            });
        }
    });
    EXPECT_TRUE(clock.wait(box, 1s));
    EXPECT_EQ(clock.now(), 5ms);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(clock.wait(box, 0ns));
    EXPECT_FALSE(clock.wait(box, 10ms));
    EXPECT_EQ(clock.now(), 15ms);
}

TEST(SimClock, AMemberHoldsTimeWhileItRuns) {
    Clock clock(Time::virtual_time);
    Clock::Member member(clock);
    std::atomic<std::int64_t> slept_from{-1};
    std::atomic<std::int64_t> woke_at{-1};
    std::atomic<bool> joined{false};
    std::thread other([&] {
        // A member too, so that time stands while it reads the clock after waking.
        Clock::Member other_member(clock);
        joined = true;
        slept_from = clock.now().count();
        clock.sleep_for(10ms);
        woke_at = clock.now().count();
    });
    // A member that joins only after this one has reached the join below would wait for
    // it for ever: a late-started thread must have joined before this one goes on.
    while (!joined) std::this_thread::sleep_for(1ms);
    // Whether the other thread waits yet or not, this one runs: no time passes.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock.now(), 0ns);
    EXPECT_EQ(woke_at, -1);
    clock.sleep_for(4ms);
    EXPECT_EQ(clock.now(), 4ms);
    clock.sleep_for(20ms);
    EXPECT_EQ(clock.now(), 24ms);
    other.join();
    EXPECT_EQ(woke_at - slept_from, std::chrono::nanoseconds(10ms).count());
}

TEST(SimClock, RealTimeRunsActionsOnItsTimer) {
    Clock clock(Time::real_time);
    std::atomic<bool> ran{false};
    Clock::Mailbox box;
    const auto start = clock.now();
    clock.schedule(start + 20ms, [&] {
        ran = true;
        clock.post(box, [] {});
    });
    EXPECT_TRUE(clock.wait(box, 30s));  // returns as soon as the item is there
    EXPECT_TRUE(ran);
    EXPECT_GE(clock.now() - start, 20ms);
}

}  // namespace
}  // namespace usb_engine::sim
