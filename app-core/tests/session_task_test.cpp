// The run task itself on the runtime: requests reach the runner, ticks run, and the task
// halts playback once every handle is gone.
#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <runtime/runtime.hpp>

#include "app_core/session.hpp"
#include "printers.hpp"
#include "rig.hpp"

namespace app_core::session {
namespace {

namespace transport = upnp_renderer::transport;
using namespace std::chrono_literals;

// A runtime of the test's own and the fake DAC its run task plays to.
class SessionTask : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime); }

    runtime::Runtime::Executor executor() { return (*runtime)->executor(); }
    // The session over the DAC, with sources that `open` makes, or that nothing feeds.
    std::optional<Session> start(OpenSource open = {}) {
        Runner::Parts parts;
        parts.output = std::make_unique<testing::FakeOutput>(dac);
        parts.open = std::move(open);
        if (!parts.open) {
            parts.open = [executor = executor()](const Track& track, Duration offset) {
                return source::Source(track, offset, std::make_shared<source::Channel>(executor));
            };
        }
        return Session::start(executor(), std::move(parts));
    }
    // Returns once the run task has ended.
    void shut_down() { (*runtime)->shutdown(20000ms); }

    std::expected<std::unique_ptr<runtime::Runtime>, std::error_code> runtime = runtime::Runtime::start(2, 1);
    std::shared_ptr<testing::Dac> dac = std::make_shared<testing::Dac>();
};

TEST_F(SessionTask, PlaysThroughTheRunTaskAndHaltsWhenEveryHandleIsGone) {
    dac->caps = testing::typical_dac({44100, 48000});
    std::mutex mutex;
    std::vector<std::shared_ptr<source::Channel>> opened;

    auto session = start([&](const Track& track, Duration offset) {
        auto channel = std::make_shared<source::Channel>(executor());
        std::lock_guard lock(mutex);
        opened.push_back(channel);
        return source::Source(track, offset, channel);
    });
    EXPECT_FALSE(session->formats().empty());

    auto act = [&](transport::Command command) {
        return boost::asio::co_spawn(executor(), session->act(std::move(command)), boost::asio::use_future);
    };
    EXPECT_EQ(act(transport::Load{{"http://127.0.0.1/a", ""}}).get(), ActResult{});
    EXPECT_EQ(session->status().peek().state, transport::TransportState::Stopped);

    auto play = act(transport::Play{});
    std::shared_ptr<source::Channel> channel;
    // Bounded by the wall clock: on a loaded machine the run task may wait a while for a thread.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!channel && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
        std::lock_guard lock(mutex);
        if (!opened.empty()) channel = opened.front();
    }
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->pieces.try_send(boost::system::error_code{}, source::Piece{source::Info{std::nullopt, {44100, true, 16}}}));
    ASSERT_TRUE(channel->pieces.try_send(boost::system::error_code{}, source::Piece{source::Audio{std::vector<std::uint8_t>(44100 * 8)}}));
    // The state checked below tells an answer after writing from one at Play's 5 s limit.
    ASSERT_EQ(play.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(play.get(), ActResult{});
    EXPECT_EQ(session->status().peek().state, transport::TransportState::Playing);
    session->check(check::Code::Open);  // not while a track plays

    session.reset();
    shut_down();
    EXPECT_EQ(dac->count("start"), 1u);
    EXPECT_EQ(dac->count("stop"), 1u);
}

// The check through the run task: its codes are carried out there, and the tone's 20 ms
// tick runs while nothing plays.
TEST_F(SessionTask, RunsTheCheckOnItsOwnTick) {
    dac->caps = testing::typical_dac({44100, 88200});
    dac->ring = 1 << 16;
    auto session = start();
    auto published = session->check_value();
    auto confirmed = session->confirmed();

    session->check(check::Code::Open);
    session->check(check::Code::Play);
    // An answer counts only once the tone began, 1.2 s after the play: ask until it does.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    auto accepted = [&] {
        const auto value = published.peek();
        return value && value->stage == std::array<std::uint8_t, 2>{5, 0};
    };
    while (!accepted() && std::chrono::steady_clock::now() < give_up) {
        session->check(check::Code::Clean);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(accepted());
    EXPECT_EQ(confirmed.peek().order({0x1234, 0xABCD, 0x0001}), dsd_codec::pack::Wire{dsd_codec::pack::DsdU32Be{}});
    const auto formats = session->formats();
    EXPECT_TRUE(std::any_of(formats.begin(), formats.end(), [](const auto& f) { return !f.pcm; }));

    session->check(check::Code::Close);
    while (published.peek() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(published.peek());

    session.reset();
    shut_down();
    EXPECT_EQ(dac->calls, (std::vector<std::string>{"start", "volume", "stop", "volume"}));
}

// A check code sent while the run task is busy with a tick that cut its wait for requests
// short (here its once-a-second re-read of the DAC, held there) is carried out once the
// task is free again: a user's answer is never lost to a busy moment.
TEST_F(SessionTask, ACheckCodeSentWhileTheTaskIsBusyIsCarriedOutAfterwards) {
    dac->caps = testing::typical_dac({44100, 88200});
    // Shared with the hook, which the run task may still call after a failed assertion.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = false, held = false;
    };
    auto gate = std::make_shared<Gate>();
    dac->reading_capabilities = [gate] {
        std::unique_lock lock(gate->mutex);
        if (!gate->hold) return;
        gate->held = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return !gate->hold; });
    };
    auto session = start();
    auto published = session->check_value();
    bool held = false;
    {
        std::unique_lock lock(gate->mutex);
        gate->hold = true;
        held = gate->changed.wait_for(lock, 20s, [&] { return gate->held; });
        gate->hold = held;
    }
    ASSERT_TRUE(held) << "the run task never re-read the DAC";
    session->check(check::Code::Open);
    {
        std::lock_guard lock(gate->mutex);
        gate->hold = false;
    }
    gate->changed.notify_all();

    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!published.peek() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(published.peek()) << "the check was never opened";

    session.reset();
    shut_down();
}

}  // namespace
}  // namespace app_core::session
