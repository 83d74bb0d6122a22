/*
 * Tests the runtime as a whole: blocking calls made from tasks, the lane's own thread, and above
 * all the shutdown. Tasks are spawned on the workers or the lane, and their results come back
 * through futures waited for with a bound, so that a lost wake fails a test instead of hanging it.
 * The shutdown tests go from tasks that finish within the grace, through tasks that never end, to
 * threads that cannot be stopped at all.
 */
#include "runtime/runtime.hpp"

#include "runtime/blocking.hpp"
#include "runtime/cancel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(RunBlocking, RunsOffTheWorkersAndResumesTheTaskWithTheResult) {
    auto rt = Runtime::start(2, 2).value();
    // The coroutine reaches `rt` through this lambda object, so `task` must live until the
    // coroutine has ended; waiting on `done` sees to that.
    auto task = [&rt]() -> asio::awaitable<bool> {
        auto worker = std::this_thread::get_id();
        auto result = co_await run_blocking(rt->blocking(), [worker] {
            // 42 comes back only when the call ran on another thread than the task's; on the
            // worker itself it would be 0 and the test would fail.
            return std::this_thread::get_id() != worker ? 42 : 0;
        });
        co_return result == 42;
    };
    auto done = asio::co_spawn(rt->executor(), task(), asio::use_future);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST(RunBlocking, AFailureOfTheCallIsItsText) {
    auto rt = Runtime::start(2, 1).value();
    auto task = [&rt]() -> asio::awaitable<std::expected<void, std::string>> {
        // The exception is thrown on the pool's thread and must reach the task as an error holding
        // its `what()`, not as an exception.
        co_return co_await run_blocking(rt->blocking(), [] { throw std::runtime_error("no DAC"); });
    };
    auto done = asio::co_spawn(rt->executor(), task(), asio::use_future);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::unexpected(std::string("no DAC")));
}

TEST(Runtime, ShutdownLetsTasksFinishWithinTheGrace) {
    auto rt = Runtime::start(2, 1).value();
    std::atomic<bool> finished{false};
    asio::co_spawn(
        rt->executor(),
        [&finished]() -> asio::awaitable<void> {
            // The pending timer counts as work, so the worker stays in its context for these 20 ms
            // even after the shutdown has dropped the guards.
            asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
            co_await timer.async_wait(asio::use_awaitable);
            finished = true;
        },
        asio::detached);
    // Returns once the threads have run out of work, after some 20 ms, not after the full 10 s.
    rt->shutdown(10s);
    EXPECT_TRUE(finished);
}

TEST(Runtime, ShutdownDropsATaskThatOutlivesTheGrace) {
    auto rt = Runtime::start(2, 1).value();
    CancelToken never;
    std::atomic<bool> ended{false};
    asio::co_spawn(
        rt->executor(),
        [never, &ended]() -> asio::awaitable<void> {
            // Nobody cancels this token, so the task can only be dropped, never finished.
            co_await never.cancelled();
            ended = true;
        },
        asio::detached);
    auto start = std::chrono::steady_clock::now();
    rt->shutdown(50ms);
    // About 50 ms are expected, as the stopped threads leave at once; 5 s leaves room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(ended);
    // Destroys the suspended coroutine while `ended`, which it refers to, is still in scope.
    rt.reset();
}

TEST(Runtime, TheLaneRunsItsTasksOnAThreadOfItsOwn) {
    auto rt = Runtime::start(2, 1).value();
    // Spawns a task that reports the id of the thread it runs on.
    const auto thread = [](auto executor) {
        return asio::co_spawn(
            executor, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
            asio::use_future);
    };
    auto first = thread(rt->lane());
    auto second = thread(rt->lane());
    auto worker = thread(rt->executor());
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
    const auto lane = first.get();
    // Both lane tasks must share one thread, and the worker's task must be on a different one.
    EXPECT_EQ(second.get(), lane);
    EXPECT_NE(worker.get(), lane);
}

// A task left on the lane holds a channel of the workers and one left on the workers a
// channel of the lane: whichever context's handlers go first, the other's still hold
// objects of it, and the runtime's end must leave neither a service that is gone.
TEST(Runtime, TasksLeftOnTheLaneAndTheWorkersHoldingEachOthersChannelsEndCleanly) {
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;
    auto rt = Runtime::start(2, 1).value();
    auto on_workers = std::make_shared<Channel>(rt->executor(), 0);
    auto on_lane = std::make_shared<Channel>(rt->lane(), 0);
    // Both channels are parameters, so the suspended coroutine's frame owns them. Nothing is ever
    // sent, so `held` is let go only when the frame is destroyed.
    const auto waiting = [](std::shared_ptr<Channel> waited, std::shared_ptr<Channel> held) -> asio::awaitable<void> {
        co_await waited->async_receive(asio::as_tuple(asio::use_awaitable));
        held.reset();
    };
    asio::co_spawn(rt->lane(), waiting(on_lane, on_workers), asio::detached);
    asio::co_spawn(rt->executor(), waiting(on_workers, on_lane), asio::detached);
    // From here only the two frames own the channels, so these are destroyed along with the
    // handlers left in the contexts.
    on_workers.reset();
    on_lane.reset();
    // Neither wait can end by itself, so the whole grace passes and both tasks are still suspended
    // when the contexts stop.
    rt->shutdown(50ms);
    // Drops the Runtime's share of the state; destroying that state destroys the two frames, each
    // of which releases a channel of the other context.
    rt.reset();
}

// A worker and a thread of the blocking pool both held up in blocking work: the shutdown
// returns without them, the Runtime goes, and each ends later on the state it kept.
TEST(Runtime, ShutdownLeavesThreadsHeldUpInBlockingWorkToEndOnTheirOwn) {
    auto rt = Runtime::start(2, 1).value();
    std::promise<void> release;
    // Shared, so that both jobs can wait on copies of the same gate.
    const std::shared_future<void> gate = release.get_future().share();
    // The counters are shared with the jobs, which outlive the Runtime and may still hold them as
    // the test ends.
    auto entered = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<int>>(0);
    const auto held_up = [gate, entered, ended] {
        ++*entered;
        gate.wait();
        ++*ended;
    };
    // Holds up one of the two workers; the other and the lane can still leave their contexts.
    asio::post(rt->executor(), held_up);
    asio::post(rt->blocking(), held_up);
    while (*entered < 2) std::this_thread::sleep_for(1ms);
    // Neither job can end yet, so this returns only when the grace and the margin have passed,
    // after about 300 ms.
    rt->shutdown(50ms);
    EXPECT_EQ(*ended, 0);
    // The destructor's shutdown finds `stopped` set and returns at once; the held-up worker and
    // the thread joining the pool still own the state.
    rt.reset();
    // Opens the gate: both jobs finish now, on a runtime whose owner has gone.
    release.set_value();
    while (*ended < 2) std::this_thread::sleep_for(1ms);
}

}  // namespace
}  // namespace runtime
