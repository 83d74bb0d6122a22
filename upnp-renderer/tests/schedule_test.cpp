/*
 * Steps a Schedule through bursts and echo checks with times given by hand, so nothing waits.
 * burst_sent sets the next burst 30 seconds on and a check 2 seconds on; heard(true) notes an
 * echo; checked returns true if none came and makes the next burst due immediately.
 */
#include <upnp_renderer/ssdp/schedule.hpp>

#include <gtest/gtest.h>

namespace upnp_renderer::ssdp {
namespace {

using namespace std::chrono_literals;

// Away from the clock's zero, so that a time left at its default cannot pass for a right one.
const auto start = Schedule::Clock::time_point() + 1000s;

TEST(Schedule, BurstsAtOnceThenEvery30SecondsWhileHeard) {
    Schedule schedule(start);
    EXPECT_EQ(schedule.next_burst(), start);
    EXPECT_EQ(schedule.check(), std::nullopt);
    schedule.burst_sent(true, start);
    EXPECT_EQ(schedule.next_burst(), start + 30s);
    EXPECT_EQ(schedule.check(), start + 2s);
    // An echo, once noted, is not undone by a later heard(false).
    schedule.heard(false);
    schedule.heard(true);
    schedule.heard(false);
    EXPECT_FALSE(schedule.checked(start + 2s));
    EXPECT_EQ(schedule.check(), std::nullopt);
    EXPECT_EQ(schedule.next_burst(), start + 30s);
}

TEST(Schedule, UnheardBurstsFollowEveryTwoSecondsUntilAnEchoComes) {
    Schedule schedule(start);
    schedule.burst_sent(true, start);
    EXPECT_TRUE(schedule.checked(start + 2s));
    EXPECT_EQ(schedule.next_burst(), start + 2s);  // at once
    schedule.burst_sent(true, start + 2s);
    EXPECT_TRUE(schedule.checked(start + 4s));
    schedule.burst_sent(true, start + 4s);
    schedule.heard(true);
    EXPECT_FALSE(schedule.checked(start + 6s));
    // 30 seconds after the last burst at 4 s, not after the first.
    EXPECT_EQ(schedule.next_burst(), start + 34s);
    // An echo counts only for the burst it follows.
    schedule.burst_sent(true, start + 34s);
    EXPECT_TRUE(schedule.checked(start + 36s));
}

TEST(Schedule, OnlyLoopbackIsNeverUnheard) {
    Schedule schedule(start);
    // With false, a missing echo is no failure: the 30-second rhythm stays.
    schedule.burst_sent(false, start);
    EXPECT_FALSE(schedule.checked(start + 2s));
    EXPECT_EQ(schedule.next_burst(), start + 30s);
}

}  // namespace
}  // namespace upnp_renderer::ssdp
