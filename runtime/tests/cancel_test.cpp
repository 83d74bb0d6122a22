/*
 * Tests the cancel token, from blocking waits and from tasks on a real runtime, and the guard that
 * cancels its token when dropped. Copies of a token share one state, so the tests cancel through
 * one copy and look through another.
 */
#include "runtime/cancel.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(CancelToken, CopiesShareOneCancellation) {
    CancelToken token;
    CancelToken copy = token;
    EXPECT_FALSE(copy.is_cancelled());
    token.cancel();
    EXPECT_TRUE(copy.is_cancelled());
    token.cancel();  // a second cancel is harmless
    // The deadline is already here, so true can only come from the cancellation made before.
    EXPECT_TRUE(copy.wait_until(std::chrono::steady_clock::now()));
}

TEST(CancelToken, BlockingWaitTimesOutWhileNotCancelled) {
    CancelToken token;
    EXPECT_FALSE(token.wait_until(std::chrono::steady_clock::now() + 10ms));
}

// Tasks waiting before the cancel, and one starting after it, all end; the cancel comes
// from several threads at once.
TEST(CancelToken, WakesEveryWaitingTaskAndLaterWaitsEndAtOnce) {
    auto rt = Runtime::start(2, 1).value();
    CancelToken token;
    // The token is a parameter, so each coroutine's frame holds a copy of its own.
    auto wait = [](CancelToken token) -> asio::awaitable<bool> {
        co_return (co_await token.cancelled()).has_value();
    };
    std::vector<std::future<bool>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(asio::co_spawn(rt->executor(), wait(token), asio::use_future));
    std::vector<std::thread> cancellers;
    for (int i = 0; i < 4; ++i) cancellers.emplace_back([token] { token.cancel(); });
    for (auto& thread : cancellers) thread.join();
    // Begun when every canceller has finished: no further wake is coming, so the wait must see the
    // earlier cancel by itself.
    tasks.push_back(asio::co_spawn(rt->executor(), wait(token), asio::use_future));
    for (auto& task : tasks) {
        // Bounded, so that a lost wake fails here instead of blocking in `get`.
        ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(task.get());
    }
}

TEST(CancelGuard, CancelsWhenDroppedButNotWhenMoved) {
    CancelToken token;
    std::optional<CancelGuard> guard(CancelGuard{token});
    CancelGuard moved = std::move(*guard);
    // Destroys the guard that was moved from, which must no longer cancel; `moved` has taken that
    // over.
    guard.reset();
    EXPECT_FALSE(token.is_cancelled());
    { CancelGuard last = std::move(moved); }
    EXPECT_TRUE(token.is_cancelled());
}

}  // namespace
}  // namespace runtime
