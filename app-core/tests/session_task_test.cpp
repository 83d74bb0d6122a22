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

TEST(SessionTask, PlaysThroughTheRunTaskAndHaltsWhenEveryHandleIsGone) {
    auto runtime = runtime::Runtime::start(2, 1);
    ASSERT_TRUE(runtime);
    auto executor = (*runtime)->executor();
    auto dac = std::make_shared<testing::Dac>();
    dac->caps = testing::typical_dac({44100, 48000});
    std::mutex mutex;
    std::vector<std::shared_ptr<source::Channel>> opened;

    Runner::Parts parts;
    parts.output = std::make_unique<testing::FakeOutput>(dac);
    parts.open = [&](const Track& track, Duration offset) {
        auto channel = std::make_shared<source::Channel>(executor);
        std::lock_guard lock(mutex);
        opened.push_back(channel);
        return source::Source(track, offset, channel);
    };
    auto session = std::make_optional(Session::start(executor, std::move(parts)));
    EXPECT_FALSE(session->formats().empty());

    auto act = [&](transport::Command command) {
        return boost::asio::co_spawn(executor, session->act(std::move(command)), boost::asio::use_future);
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
    (*runtime)->shutdown(20000ms);  // returns once the run task has ended
    EXPECT_EQ(dac->count("start"), 1u);
    EXPECT_EQ(dac->count("stop"), 1u);
}

// The check through the run task: its codes are carried out there, and the tone's 20 ms
// tick runs while nothing plays.
TEST(SessionTask, RunsTheCheckOnItsOwnTick) {
    auto runtime = runtime::Runtime::start(2, 1);
    ASSERT_TRUE(runtime);
    auto executor = (*runtime)->executor();
    auto dac = std::make_shared<testing::Dac>();
    dac->caps = testing::typical_dac({44100, 88200});
    dac->ring = 1 << 16;
    Runner::Parts parts;
    parts.output = std::make_unique<testing::FakeOutput>(dac);
    parts.open = [executor](const Track& track, Duration offset) {
        return source::Source(track, offset, std::make_shared<source::Channel>(executor));
    };
    auto session = std::make_optional(Session::start(executor, std::move(parts)));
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
    (*runtime)->shutdown(20000ms);
    EXPECT_EQ(dac->calls, (std::vector<std::string>{"start", "volume", "stop", "volume"}));
}

// A check code sent while the run task is busy with a tick that cut its wait for requests
// short (here its once-a-second re-read of the DAC, held there) is carried out once the
// task is free again: a user's answer is never lost to a busy moment.
TEST(SessionTask, ACheckCodeSentWhileTheTaskIsBusyIsCarriedOutAfterwards) {
    auto runtime = runtime::Runtime::start(2, 1);
    ASSERT_TRUE(runtime);
    auto executor = (*runtime)->executor();
    auto dac = std::make_shared<testing::Dac>();
    dac->caps = testing::typical_dac({44100, 88200});
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false, held = false;
    dac->reading_capabilities = [&] {
        std::unique_lock lock(mutex);
        if (!hold) return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
    };
    Runner::Parts parts;
    parts.output = std::make_unique<testing::FakeOutput>(dac);
    parts.open = [executor](const Track& track, Duration offset) {
        return source::Source(track, offset, std::make_shared<source::Channel>(executor));
    };
    auto session = std::make_optional(Session::start(executor, std::move(parts)));
    auto published = session->check_value();
    {
        std::unique_lock lock(mutex);
        hold = true;
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return held; }));
    }
    session->check(check::Code::Open);
    {
        std::lock_guard lock(mutex);
        hold = false;
    }
    changed.notify_all();

    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!published.peek() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(published.peek()) << "the check was never opened";

    session.reset();
    (*runtime)->shutdown(20000ms);
}

}  // namespace
}  // namespace app_core::session
