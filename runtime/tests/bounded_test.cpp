/*
 * Tests the bounded channel between plain threads: the order of values, waiting for room,
 * deadlines, and what each end sees when the other goes. Small capacities make the channel full
 * after one or two sends. Receives that should get a value have a deadline far off, so that a
 * missing value fails the test instead of hanging it.
 */
#include "runtime/bounded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace runtime::bounded {
namespace {

using namespace std::chrono_literals;

auto soon() { return std::chrono::steady_clock::now() + 10s; }

TEST(Bounded, ValuesOfSeveralSendersArriveInOrderAndTheEndAfterTheLast) {
    auto [tx, rx] = channel<int>(4);
    {
        // A second sender that goes at the end of the block; the channel stays open because `tx`
        // is still there.
        auto other = tx;
        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(other.send(2));
    }
    EXPECT_EQ(rx.receive(soon()), 1);
    EXPECT_TRUE(tx.send(3));
    { auto last = std::move(tx); }
    // 2 and 3 were still queued when the last sender went: they come first, and only then
    // `closed`.
    EXPECT_EQ(rx.receive(soon()), 2);
    EXPECT_EQ(rx.receive(soon()), 3);
    EXPECT_EQ(rx.receive(soon()), std::unexpected(WaitError::closed));
}

TEST(Bounded, ReceiveTimesOutAtItsDeadline) {
    auto [tx, rx] = channel<int>(1);
    auto start = std::chrono::steady_clock::now();
    // `tx` is still alive, so the wait can end only by its deadline, not as closed.
    EXPECT_EQ(rx.receive(start + 20ms), std::unexpected(WaitError::timed_out));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Bounded, ASenderWaitsWhileItIsFullUntilThereIsRoom) {
    auto [tx, rx] = channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::atomic<bool> sent{false};
    std::thread third([&, tx = tx]() mutable {
        EXPECT_TRUE(tx.send(3));
        sent = true;
    });
    // Whatever the third send is doing, it cannot have got in: there is no room.
    EXPECT_FALSE(sent);
    // Taking 1 makes the room that the third send waits for; 3 then queues behind 2.
    EXPECT_EQ(rx.receive(soon()), 1);
    third.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(rx.receive(soon()), 2);
    EXPECT_EQ(rx.receive(soon()), 3);
}

// Without waiting: made and sent while there is room, behind what waits; neither made nor
// sent once the channel is full or its receiver gone.
TEST(Bounded, ASendWithoutWaitingMakesItsValueOnlyWhenThereIsRoom) {
    auto [tx, rx] = channel<int>(2);
    int made = 0;
    const auto make = [&](int value) { return [&made, value] { ++made; return value; }; };
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.try_send_made(make(2)));
    // 1 and 2 fill both places, so 3 is refused before its maker runs and `made` stays at 1.
    EXPECT_FALSE(tx.try_send_made(make(3)));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(rx.receive(soon()), 1);
    EXPECT_EQ(rx.receive(soon()), 2);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.try_send_made(make(4)));
    EXPECT_EQ(made, 1);
}

TEST(Bounded, AGoneReceiverFailsWaitingAndLaterSendsAndDropsWhatWaited) {
    auto [tx, rx] = channel<std::shared_ptr<int>>(1);
    auto held = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(held));
    // The send may begin before or after the receiver goes, and must fail either way.
    std::thread blocked([tx = tx]() mutable { EXPECT_FALSE(tx.send(std::make_shared<int>(2))); });
    { auto gone = std::move(rx); }
    blocked.join();
    // The queued copy had raised the count to 2; only the test's own reference may be left.
    EXPECT_EQ(held.use_count(), 1) << "the waiting value was dropped with the receiver";
    EXPECT_FALSE(tx.send(std::make_shared<int>(3)));
}

TEST(Bounded, AStopRequestEndsAWaitingSend) {
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::stop_source stop;
    // The channel is full and nobody receives, so only the stop can end this send, whether it
    // comes before the wait or during it.
    std::thread blocked([&, tx = tx]() mutable { EXPECT_FALSE(tx.send(2, stop.get_token())); });
    stop.request_stop();
    blocked.join();
    EXPECT_EQ(rx.receive(soon()), 1);
    // There is room now, yet 2 must not turn up. A deadline of now only looks, and `tx` being
    // alive makes the answer `timed_out` rather than `closed`.
    EXPECT_EQ(rx.receive(std::chrono::steady_clock::now()), std::unexpected(WaitError::timed_out));
}

}  // namespace
}  // namespace runtime::bounded
