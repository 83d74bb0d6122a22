#include "runtime/watch.hpp"

#include "runtime/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace runtime::watch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

template <class Future>
auto get_within(Future future, std::chrono::seconds limit = 10s) {
    EXPECT_EQ(future.wait_for(limit), std::future_status::ready) << "the task did not finish";
    return future.get();
}

struct Status {
    int state = 0;
    std::string uri;
    friend bool operator==(const Status&, const Status&) = default;
};

TEST(Watch, OnChangeWakesOnlyForADifferentValue) {
    auto [tx, rx] = channel(Status{1, "a"}, on_change);
    EXPECT_FALSE(rx.has_changed());
    tx.send(Status{1, "a"});
    EXPECT_FALSE(rx.has_changed());
    tx.modify([](Status& s) { s.uri = "a"; });
    EXPECT_FALSE(rx.has_changed());
    tx.modify([](Status& s) { s.state = 2; });
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.read(), (Status{2, "a"}));
    EXPECT_FALSE(rx.has_changed());
    tx.notify();  // a wake without a change of value
    EXPECT_TRUE(rx.has_changed());
}

TEST(Watch, OnWriteWakesForEveryWrite) {
    auto [tx, rx] = channel(7, on_write);
    tx.send(7);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.peek(), 7);
    EXPECT_TRUE(rx.has_changed()) << "peek must not mark the value seen";
    rx.read();
    EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, CopiesKeepTheirOwnSeenMarkAndSubscribersStartSeen) {
    auto [tx, rx] = channel(0, on_write);
    tx.send(1);
    auto copy = rx;
    EXPECT_TRUE(copy.has_changed());
    rx.read();
    EXPECT_TRUE(copy.has_changed());
    auto fresh = tx.subscribe();
    EXPECT_FALSE(fresh.has_changed());
    EXPECT_EQ(fresh.peek(), 1);
}

TEST(Watch, WriterGoneGivesUnseenValueThenClosedAndKeepsLastValue) {
    auto [tx, rx] = channel(0, on_write);
    tx.send(5);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.is_closed());
    EXPECT_TRUE(rx.wait_changed().has_value());
    EXPECT_EQ(rx.wait_changed(), std::unexpected(WaitError::closed));
    EXPECT_EQ(rx.peek(), 5);
}

TEST(Watch, BlockingWaitTimesOutThenIsWokenFromAnotherThread) {
    auto [tx, rx] = channel(0, on_change);
    EXPECT_EQ(rx.wait_changed_until(std::chrono::steady_clock::now() + 20ms),
              std::unexpected(WaitError::timed_out));
    std::thread writer([&tx] {
        std::this_thread::sleep_for(10ms);
        tx.send(3);
    });
    EXPECT_TRUE(rx.wait_changed_until(std::chrono::steady_clock::now() + 10s).has_value());
    EXPECT_EQ(rx.read(), 3);
    writer.join();
}

// Readers on two workers and on plain threads follow a writer on its own thread: each
// reaches the last value (they may skip some between) and ends once the writer is gone.
TEST(Watch, ManyReadersOnTasksAndThreadsReachTheLastValueAndSeeTheClose) {
    auto rt = Runtime::start(2, 1).value();
    auto [tx, rx] = channel(0, on_change);
    static constexpr int last = 2000;

    auto follow = [](Receiver<int> rx) -> asio::awaitable<int> {
        int seen = rx.read();
        for (;;) {
            auto woken = co_await rx.changed();
            if (!woken) {
                EXPECT_EQ(woken.error(), WaitError::closed);
                co_return seen;
            }
            int value = rx.read();
            EXPECT_GE(value, seen);
            seen = value;
        }
    };
    std::vector<std::future<int>> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(asio::co_spawn(rt->executor(), follow(rx), asio::use_future));

    std::atomic<int> threads_done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([rx, &threads_done]() mutable {
            int seen = 0;
            while (rx.wait_changed()) seen = rx.read();
            EXPECT_EQ(seen, last);
            ++threads_done;
        });
    }

    std::thread writer([tx = std::move(tx)]() mutable {
        for (int i = 1; i <= last; ++i) tx.send(i);
    });
    writer.join();
    for (auto& task : tasks) EXPECT_EQ(get_within(std::move(task)), last);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(threads_done, 3);
}

// A wait raced against a timer is cancelled cleanly; a later write still works and the
// same receiver can wait again.
TEST(Watch, CancelledWaitEndsAbortedAndTheReceiverStaysUsable) {
    auto rt = Runtime::start(2, 1).value();
    auto [tx, rx] = channel(0, on_write);

    auto race = [&rx]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
        auto winner = co_await (rx.changed() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return winner.index();
    };
    EXPECT_EQ(get_within(asio::co_spawn(asio::make_strand(rt->executor()), race(), asio::use_future)), 1u);

    tx.send(1);
    auto again = [&rx]() -> asio::awaitable<bool> { co_return (co_await rx.changed()).has_value(); };
    EXPECT_TRUE(get_within(asio::co_spawn(rt->executor(), again(), asio::use_future)));
}

// Wakes and cancellations racing each other on two workers: every wait completes exactly
// once (the sanitizers see a second completion or a lost one as a fault or a hang). Tasks
// that race operations run on a strand, as Asio's awaitable operators require on a
// multi-threaded context.
TEST(Watch, WakesRacingCancellationsCompleteEachWaitOnce) {
    auto rt = Runtime::start(2, 1).value();
    auto [tx, rx] = channel(0, on_write);
    // The first race finds a value not yet seen, however late the writer's thread starts.
    tx.send(-1);
    std::atomic<bool> stop{false};
    std::thread writer([&tx, &stop] {
        for (int i = 0; !stop; ++i) tx.send(i);
    });
    auto races = [&rx]() -> asio::awaitable<int> {
        int changed = 0;
        for (int i = 0; i < 500; ++i) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 0ms);
            auto winner = co_await (rx.changed() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (winner.index() == 0) ++changed;
        }
        co_return changed;
    };
    auto done = asio::co_spawn(asio::make_strand(rt->executor()), races(), asio::use_future);
    auto changed = get_within(std::move(done), 30s);
    stop = true;
    writer.join();
    EXPECT_GT(changed, 0);
}

// A plain thread waits for the first of several channels through the runtime.
TEST(Watch, PlainThreadWaitsForTheFirstOfSeveralChannels) {
    auto rt = Runtime::start(2, 1).value();
    auto [a_tx, a_rx] = channel(0, on_write);
    auto [b_tx, b_rx] = channel(std::string(), on_change);

    auto first = asio::co_spawn(asio::make_strand(rt->executor()), a_rx.changed() || b_rx.changed(),
                                asio::use_future);
    b_tx.send("x");
    auto winner = get_within(std::move(first));
    EXPECT_EQ(winner.index(), 1u);
    EXPECT_FALSE(b_rx.has_changed());
    a_tx.send(1);
    EXPECT_TRUE(a_rx.has_changed()) << "the cancelled wait must not have marked anything seen";
}

}  // namespace
}  // namespace runtime::watch
