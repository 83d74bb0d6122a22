/*
 * Tests the one-answer channel with a task or a plain thread as the receiver. The sender is
 * usually moved into a thread's closure, so it goes when that thread ends, whether or not it has
 * sent. The cases cover an answer, a sender gone without one, a deadline passed and a receiver
 * gone.
 */
#include "runtime/oneshot.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace runtime::oneshot {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Oneshot, AnswerReachesATaskOnAnotherThread) {
    auto rt = Runtime::start(2, 1).value();
    auto [tx, rx] = channel<std::unique_ptr<std::string>>();
    // The receiver is moved into the coroutine's frame and lives there as long as the wait does.
    auto task = [](Receiver<std::unique_ptr<std::string>> rx) -> asio::awaitable<std::string> {
        auto answer = co_await rx.receive();
        // The first `*` opens the expected, the second the unique_ptr, which shows that a
        // move-only answer gets through.
        co_return answer ? **answer : "none";
    };
    auto done = asio::co_spawn(rt->executor(), task(std::move(rx)), asio::use_future);
    std::thread([tx = std::move(tx)]() mutable {
        EXPECT_TRUE(tx.send(std::make_unique<std::string>("done")));
    }).join();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), "done");
}

TEST(Oneshot, DroppedSenderIsSeenByAWaitingTask) {
    auto rt = Runtime::start(2, 1).value();
    auto [tx, rx] = channel<int>();
    auto task = [](Receiver<int> rx) -> asio::awaitable<std::expected<int, WaitError>> {
        co_return co_await rx.receive();
    };
    auto done = asio::co_spawn(rt->executor(), task(std::move(rx)), asio::use_future);
    // The thread does nothing: ending it destroys the closure and with it the sender, which never
    // sent.
    std::thread([tx = std::move(tx)] {}).join();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::unexpected(WaitError::closed));
}

TEST(Oneshot, BlockingWaitGetsAnswerTimesOutOrSeesTheSenderGo) {
    {
        auto [tx, rx] = channel<int>();
        tx.send(4);
        EXPECT_EQ(rx.wait(), 4);
        // The first wait took the 4, so a second must end as closed instead of blocking for good.
        EXPECT_EQ(rx.wait(), std::unexpected(WaitError::closed)) << "one answer only";
    }
    {
        auto [tx, rx] = channel<int>();
        // A wait that timed out does not use up the receiver: the same `rx` waits again below.
        EXPECT_EQ(rx.wait(std::chrono::steady_clock::now() + 10ms),
                  std::unexpected(WaitError::timed_out));
        // The sender goes after about 5 ms, when the closure is destroyed, so the next wait ends
        // long before its 10 s.
        std::thread dropper([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(5ms); });
        EXPECT_EQ(rx.wait(std::chrono::steady_clock::now() + 10s), std::unexpected(WaitError::closed));
        dropper.join();
    }
}

TEST(Oneshot, SenderSeesTheReceiverGo) {
    auto [tx, rx] = channel<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // With the receiver gone the send must report that its value reached nobody.
    EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace runtime::oneshot
