// The whole core on one road: a player on this computer finds the renderer by SSDP,
// subscribes to its events, hands it a track served on loopback and plays it; the track
// reaches the helper's ring byte for byte. The core runs as the product runs it (App with
// its runtime, watcher, session and renderer); the helper is a stand-in over the real
// socket transport; the player is real UPnP software: GUPnP's tools find the renderer
// and follow its events, a Node.js control point library controls it. All of it runs in
// a network namespace of the test's own, which needs root.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dsd_codec/testing/containers.hpp>
#include <gtest/gtest.h>
#include <util/testing/process.hpp>

#include <app_bridge/app.hpp>

#include "discover.hpp"
#include "fixture.hpp"
#include "helper_stand_in.hpp"
#include "own_network.hpp"

namespace app_bridge::testing {
namespace {

using namespace std::chrono_literals;
using upnp_renderer::testing::discover;
using upnp_renderer::testing::OwnNetwork;
using util::testing::installed;
using util::testing::Process;

constexpr const char* udn = "5a1f0c2e-0000-4000-8000-0000000000e2";

void count_call(void* calls) { ++*static_cast<std::atomic<int>*>(calls); }

TEST(EndToEnd, APlayerFindsTheRendererAndPlaysATrackThroughItToTheHelper) {
    if (!OwnNetwork::possible()) GTEST_SKIP() << "needs root and iproute2 for a network namespace";
    if (!installed("node") || !installed("gssdp-discover") || !installed("gupnp-event-dumper")) {
        GTEST_SKIP() << "needs Node.js and gupnp-tools (scripts/setup --tests)";
    }
    ASSERT_TRUE(std::filesystem::exists(std::string(NODE_MODULES) + "/upnp-device-client"))
        << "run scripts/setup --tests to install the test's npm packages";
    OwnNetwork network;
    ASSERT_TRUE(network.ok());

    // One second of 16-bit stereo on a DAC whose only setting is 16-bit: the ring must
    // carry the track's samples as they are.
    std::vector<std::uint8_t> samples(44100 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    helper_link::testing::TempFolder folder;
    const auto track = folder.path() + "/track.wav";
    {
        const auto wav = dsd_codec::testing::wav({44100, true, 16}, samples);
        std::ofstream(track, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                     static_cast<std::streamsize>(wav.size()));
    }
    uac2::testing::Dac hardware;
    hardware.alts = {uac2::testing::pcm(2, 16)};
    HelperStandIn helper(dac({44100, 48000}, hardware));
    ASSERT_TRUE(helper.listening());

    std::atomic<int> calls{0};
    auto core = app::App::launch({"Tessaline", udn},
                                 helper_link::client::Client::connect_user(helper_link::testing::ScriptedHelper::service),
                                 {}, app::Notifier(&count_call, &calls));
    ASSERT_TRUE(core);

    Process events({"gupnp-event-dumper"});
    ASSERT_TRUE(events.started());
    // The subscriber's first event tells the state as it is.
    std::vector<std::string> states;
    const auto follow = [&](std::chrono::seconds within, const std::function<bool()>& done) {
        const std::string last_change = std::string("uuid:") + udn + "|urn:upnp-org:serviceId:AVTransport|LastChange|";
        const std::string tag = "<TransportState val=\"";
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline && !done()) {
            const auto line = events.line(1s);
            if (!line || line->find(last_change) == std::string::npos) continue;
            const auto at = line->find(tag);
            if (at == std::string::npos) continue;
            const auto start = at + tag.size();
            const auto state = line->substr(start, line->find('"', start) - start);
            if (states.empty() || states.back() != state) states.push_back(state);
        }
    };
    follow(30s, [&] { return !states.empty(); });
    ASSERT_EQ(states, std::vector<std::string>{"NO_MEDIA_PRESENT"}) << "no event came";

    const auto location = discover(udn);
    ASSERT_TRUE(location) << "gssdp-discover never found the renderer";
    ::setenv("NODE_PATH", NODE_MODULES, 1);
    Process player({"node", CONTROL_POINT, *location, track});
    const auto steps = player.rest(90s);
    EXPECT_EQ(player.wait(), 0) << steps;
    EXPECT_NE(steps.find("control point: all steps passed"), std::string::npos) << steps;
    EXPECT_EQ(helper.heard(), samples);

    // Events may skip a state that lasted less than a notification; PLAYING and the end
    // of the track can't be missed.
    const auto played = [&] {
        const auto playing = std::find(states.begin(), states.end(), "PLAYING");
        return playing != states.end() && states.back() == "STOPPED";
    };
    follow(30s, played);
    const auto playing = std::find(states.begin(), states.end(), "PLAYING");
    EXPECT_NE(playing, states.end()) << ::testing::PrintToString(states);
    EXPECT_EQ(states.back(), "STOPPED") << ::testing::PrintToString(states);
    EXPECT_GE(calls, 1);
    std::move(*core).stop();
}

}  // namespace
}  // namespace app_bridge::testing
