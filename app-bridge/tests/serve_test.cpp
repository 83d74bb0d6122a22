#include <app_bridge/app/serve.hpp>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <runtime/runtime.hpp>
#include <upnp_renderer/server.hpp>

namespace app_bridge::app {
namespace {

namespace asio = boost::asio;
namespace watch = runtime::watch;
using namespace std::chrono_literals;

constexpr std::string_view ports_taken = "other programs use all its network ports";
// What `next_problem` gives for a write of no text.
const std::optional<ServerProblem> cleared{ServerProblem{}};

// A renderer whose every run waits until the test ends it with an outcome (none: it runs
// on until cancelled). Each run's start is counted.
class FakeRenderer {
public:
    FakeRenderer() : outcome_(watch::channel(std::optional<std::error_code>{}, watch::on_write)) {}

    Renderer renderer() {
        return [this](watch::Sender<bool>&, runtime::CancelToken token) -> asio::awaitable<std::error_code> {
            using asio::experimental::awaitable_operators::operator||;
            auto ending = outcome_.first.subscribe();
            runs_.first.modify([](int& runs) { ++runs; });
            for (;;) {
                const auto woken = co_await (ending.changed() || token.cancelled());
                if (woken.index() == 1) co_return std::error_code();
                if (auto outcome = ending.peek()) co_return *outcome;
            }
        };
    }

    // Ends the current run with this error.
    void fail(std::errc error) { outcome_.first.send(std::make_error_code(error)); }

    // Waits until the run of that number (from 1) has started.
    bool started(int run) {
        auto runs = runs_.first.subscribe();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (runs.read() < run) {
            if (!runs.wait_changed_until(deadline)) return false;
        }
        return true;
    }

private:
    std::pair<watch::Sender<std::optional<std::error_code>>, watch::Receiver<std::optional<std::error_code>>> outcome_;
    std::pair<watch::Sender<int>, watch::Receiver<int>> runs_ = watch::channel(0, watch::on_write);
};

// The app task on a runtime of its own, and every problem text it published, in order.
class Rig {
public:
    explicit Rig(Renderer renderer, ServeTimes times) : runtime_(std::move(*runtime::Runtime::start(2, 1))) {
        auto [unheard, ignored] = watch::channel(false, watch::on_change);
        auto [problem, reader] = watch::channel(ServerProblem{}, watch::on_write);
        problems_ = std::make_unique<watch::Receiver<ServerProblem>>(reader);
        done_ = asio::co_spawn(asio::make_strand(runtime_->executor()),
                               serve(std::move(renderer), std::move(unheard), std::move(problem), token, times),
                               asio::use_future);
    }
    ~Rig() {
        token.cancel();
        runtime_->shutdown(5000ms);
    }

    // Waits for the next problem text published.
    std::optional<ServerProblem> next_problem() {
        if (!problems_->wait_changed_until(std::chrono::steady_clock::now() + 30s)) return std::nullopt;
        return problems_->peek();
    }
    // The text now, without waiting.
    ServerProblem problem() const { return problems_->peek(); }

    bool ended() { return done_.wait_for(30s) == std::future_status::ready; }

    runtime::CancelToken token;

private:
    std::unique_ptr<runtime::Runtime> runtime_;
    std::unique_ptr<watch::Receiver<ServerProblem>> problems_;
    std::future<void> done_;
};

TEST(AppTask, ShowsEachFailureUntilARestartedRendererHasRunForASettleTime) {
    FakeRenderer fake;
    // Failures come long before the settle time: no clearing in between.
    Rig rig(fake.renderer(), {.settle = 3600s, .retry = 10ms});
    ASSERT_TRUE(fake.started(1));
    fake.fail(std::errc::address_in_use);
    EXPECT_EQ(rig.next_problem(), ServerProblem(ports_taken));
    ASSERT_TRUE(fake.started(2));
    EXPECT_EQ(rig.problem(), ServerProblem(ports_taken));
    fake.fail(std::errc::permission_denied);
    ASSERT_TRUE(fake.started(3));
    EXPECT_EQ(rig.problem(), ServerProblem(std::make_error_code(std::errc::permission_denied).message()));
    fake.fail(std::errc::address_in_use);
    ASSERT_TRUE(fake.started(4));
    EXPECT_EQ(rig.problem(), ServerProblem(ports_taken));

    rig.token.cancel();
    EXPECT_TRUE(rig.ended());
}

TEST(AppTask, ARendererThatRunsForTheSettleTimeClearsTheProblem) {
    FakeRenderer fake;
    // The retry leaves the test time to see the failure before the restart clears it.
    Rig rig(fake.renderer(), {.settle = 100ms, .retry = 2000ms});
    ASSERT_TRUE(fake.started(1));
    // A first run that lasts clears the text even when there was none: a write all the same.
    EXPECT_EQ(rig.next_problem(), cleared);
    fake.fail(std::errc::address_in_use);
    EXPECT_EQ(rig.next_problem(), ServerProblem(ports_taken));
    ASSERT_TRUE(fake.started(2));
    EXPECT_EQ(rig.next_problem(), cleared);
    rig.token.cancel();
    EXPECT_TRUE(rig.ended());
}

TEST(AppTask, WaitsForTheRetryButEndsAtOnceWhenCancelled) {
    FakeRenderer fake;
    Rig rig(fake.renderer(), {.settle = 3600s, .retry = 3600s});
    ASSERT_TRUE(fake.started(1));
    fake.fail(std::errc::permission_denied);
    EXPECT_TRUE(rig.next_problem());
    rig.token.cancel();
    EXPECT_TRUE(rig.ended());
}

// The system's own refusal, from the renderer's real bind of a port that is taken.
TEST(AppTask, APortInUseIsToldByItsKind) {
    asio::io_context context;
    asio::ip::tcp::acceptor taken(context, {asio::ip::address_v4::any(), 0});
    const std::array<std::uint16_t, 1> port = {taken.local_endpoint().port()};
    const auto bound = upnp_renderer::server::bind_listener(context.get_executor(), port);
    ASSERT_FALSE(bound);
    EXPECT_EQ(problem_text(bound.error()), ports_taken);

    Rig rig(
        [port](watch::Sender<bool>&, runtime::CancelToken) -> asio::awaitable<std::error_code> {
            auto listener = upnp_renderer::server::bind_listener(co_await asio::this_coro::executor, port);
            co_return listener ? std::error_code() : listener.error();
        },
        {.settle = 3600s, .retry = 3600s});
    EXPECT_EQ(rig.next_problem(), ServerProblem(ports_taken));
}

}  // namespace
}  // namespace app_bridge::app
