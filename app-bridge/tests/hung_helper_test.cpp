// A helper that stops answering in the middle of a track, over the real socket transport:
// the session plays through the app's client to the helper stand-in, the watcher follows
// the same client, and the stand-in falls silent. Within seconds the transport stops with
// the error and the panel leaves playing, and a player's action is answered meanwhile:
// no request waits behind another past its own deadline.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <app_bridge/app/watcher.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "helper_stand_in.hpp"

namespace app_bridge::testing {
namespace {

using namespace std::chrono_literals;
using app_core::session::Session;
using upnp_renderer::transport::ActResult;
using upnp_renderer::transport::TransportState;
using view::View;
namespace source = app_core::source;
namespace transport = upnp_renderer::transport;
using Clock = std::chrono::steady_clock;

TEST(HungHelper, TheTransportAndThePanelShowItWithinSecondsAndAnActionIsAnswered) {
    uac2::testing::Dac hardware;
    hardware.alts = {uac2::testing::pcm(2, 16)};
    HelperStandIn helper(dac({44100, 48000}, hardware));
    ASSERT_TRUE(helper.listening());
    auto started = runtime::Runtime::start(2, 2);
    ASSERT_TRUE(started);
    auto& runtime = **started;
    const auto client = helper_link::client::Client::connect_user(helper_link::testing::ScriptedHelper::service);

    std::mutex mutex;
    std::shared_ptr<source::Channel> feed;
    app_core::session::Runner::Parts parts;
    parts.output = std::make_unique<helper_link::client::Remote>(client);
    parts.open = [&, executor = runtime.executor()](const transport::Track& track, transport::Duration offset) {
        auto channel = std::make_shared<source::Channel>(executor);
        std::lock_guard lock(mutex);
        feed = channel;
        return source::Source(track, offset, channel);
    };
    std::optional<Session> session = Session::start(runtime.executor(), std::move(parts));
    const auto act = [&](transport::Command command) {
        return boost::asio::co_spawn(runtime.executor(), session->act(std::move(command)), boost::asio::use_future);
    };

    auto shared = std::make_shared<app::Shared>(view::view(Snapshot{}), app::Notifier([](void*) {}, nullptr));
    auto [unheard, unheard_reader] = runtime::watch::channel(false, runtime::watch::on_write);
    auto [problem, problem_reader] = runtime::watch::channel(app::ServerProblem{}, runtime::watch::on_write);
    app::Follower follower(shared, app::HelperLink::over(client),
                           app::Sources{session->detail(), session->status(), session->check_value(),
                                        session->confirmed(), unheard_reader, problem_reader},
                           {});

    // Ten seconds of 16-bit stereo, fed at once.
    ASSERT_EQ(act(transport::Load{{"http://127.0.0.1/a", ""}}).get(), ActResult{});
    auto play = act(transport::Play{});
    const auto give_up = Clock::now() + 20s;
    std::shared_ptr<source::Channel> channel;
    while (!channel && Clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
        std::lock_guard lock(mutex);
        channel = feed;
    }
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->pieces.try_send(boost::system::error_code{},
                                         source::Piece{source::Info{std::nullopt, {44100, true, 16}}}));
    ASSERT_TRUE(channel->pieces.try_send(boost::system::error_code{},
                                         source::Piece{source::Audio{std::vector<std::uint8_t>(441000 * 4, 0x5a)}}));
    ASSERT_EQ(play.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(play.get(), ActResult{});
    follower.pass();
    ASSERT_EQ(shared->view().state, View::State::Playing);

    helper.fall_silent();
    const auto silent = Clock::now();
    std::optional<Clock::duration> view_left, transport_stopped;
    while ((!view_left || !transport_stopped) && Clock::now() < silent + 30s) {
        if (!transport_stopped && session->status().peek().state == TransportState::Stopped) {
            transport_stopped = Clock::now() - silent;
        }
        if (!view_left) {
            follower.pass();  // the watcher's pass: its requests wait no longer than their own deadlines
            if (shared->view().state != View::State::Playing) view_left = Clock::now() - silent;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(transport_stopped) << "the transport never stopped";
    ASSERT_TRUE(view_left) << "the panel never left playing";
    const auto status = session->status().peek();
    EXPECT_EQ(status.error, "the helper doesn't answer");
    // The frame count's 2 s and the stop's 2 s; the view one pass of the watcher after that.
    EXPECT_LT(*transport_stopped, 8s);
    EXPECT_LT(*view_left, 8s);

    const auto asked = Clock::now();
    auto paused = act(transport::Pause{});
    ASSERT_EQ(paused.wait_for(10s), std::future_status::ready) << "a player's action waited behind the helper";
    EXPECT_EQ(paused.get(), ActResult(std::unexpected(transport::ActionError{701, "nothing is playing"})));
    EXPECT_LT(Clock::now() - asked, 5s);

    session.reset();
    runtime.shutdown(5000ms);
}

}  // namespace
}  // namespace app_bridge::testing
