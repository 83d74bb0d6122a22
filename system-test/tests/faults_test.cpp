// Faults on the road while a track plays, each survived and shown: the helper killed, the
// DAC unplugged, the player's server breaking the connection off, a track at a rate the
// DAC refuses. The panel's view and the player's transport say what happened, the core
// keeps serving, and the next track plays whole, byte for byte.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <uac2/caps.hpp>

#include "road.hpp"

namespace system_test {
namespace {

class Fault : public OnTheRoad {
protected:
    const uac2::caps::Capabilities dac = simulated_dac();

    // Plays the track from its start to its end, as the proof that the road works again.
    void plays_whole(const Track& track) {
        ASSERT_EQ(play(track), Json({{"ok", Json::object()}}));
        ASSERT_TRUE(views().wait_for_state("playing"));
        const auto ended = player().wait_for_transport("STOPPED");
        ASSERT_TRUE(ended);
        EXPECT_EQ((*ended)["CurrentTransportStatus"], "OK");
    }

    // The transport after a failure during playback: stopped, with an error.
    void player_sees_an_error() {
        const auto info = player().wait_for_transport("STOPPED");
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["CurrentTransportStatus"], "ERROR_OCCURRED");
    }
};

Track three_seconds(std::uint32_t seed) { return wav("t" + std::to_string(seed) + ".wav", 44100, 16, 132300, seed); }
Track one_second(std::uint32_t seed) { return wav("s" + std::to_string(seed) + ".wav", 44100, 16, 44100, seed); }

// The helper dies in the middle of a track: the panel shows it starting again, the
// player's transport stops with an error and no formats are offered. Once a helper runs
// again, the DAC is back and Play works as before.
TEST_F(Fault, TheHelperKilledDuringPlaybackIsShownAndPlayWorksOnceItIsBack) {
    const auto track = three_seconds(41);
    ASSERT_NO_FATAL_FAILURE(play_a_second(track));

    road->helper.kill();
    const auto gone = views().wait_for_state("no_helper");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["title"], "Starting");
    EXPECT_EQ((*gone)["text"], "The background helper is starting.");
    EXPECT_EQ((*gone)["held"], false);
    player_sees_an_error();
    // Without a helper there is no DAC: the player is offered no formats.
    EXPECT_TRUE(player().wait_for_sink(false));

    road->helper.start();
    EXPECT_TRUE(player().wait_for_sink(true));
    const auto back = views().wait_for_state("ready");
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["status"], "Ready, the system has the DAC");
    ASSERT_NO_FATAL_FAILURE(play_again_to_the_end());

    const auto stream = playing(dac, track);
    const auto expected = wire_bytes(dac, track);
    const auto heard = road->helper.finish();
    const Expect whole[] = {Expect::silence(stream.silence, stream.lead_in), Expect::audio(expected),
                            Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(whole));
}

// The helper stops answering in the middle of a track, stopped as a scheduler or a
// debugger stops it: within seconds the panel leaves playing and the player's transport
// stops with an error, and a player's call is answered while the helper still hangs. Once
// it runs again, the DAC is back and the track plays whole.
TEST_F(Fault, AHelperThatStopsAnsweringIsShownWithinSecondsAndPlayersAreStillAnswered) {
    using Clock = std::chrono::steady_clock;
    const auto track = three_seconds(47);
    ASSERT_NO_FATAL_FAILURE(play_a_second(track));

    views().mark();
    road->helper.freeze();
    const auto froze = Clock::now();
    const auto left = views().wait_for([](const Json& view) { return view["state"] != "playing"; });
    const auto view_after = Clock::now() - froze;
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["state"], "no_helper");
    const auto stopped = player().wait_for_transport("STOPPED");
    const auto transport_after = Clock::now() - froze;
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["CurrentTransportStatus"], "ERROR_OCCURRED");
    const auto asked = Clock::now();
    const auto paused = player().avt("Pause");
    const auto answered_after = Clock::now() - asked;
    EXPECT_EQ(paused.value("fault", 0), 701) << paused;
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "helper silent: view left playing after " << ms(view_after) << " ms, the transport stopped after "
              << ms(transport_after) << " ms, Pause answered in " << ms(answered_after) << " ms\n";
    // About 4 s: the frame count's 2 s, then the stop's 2 s; a request waits for no other
    // past its own deadline, and the session's once-a-second look at the DAC takes 2 s.
    EXPECT_LT(view_after, 8s);
    EXPECT_LT(transport_after, 8s);
    EXPECT_LT(answered_after, 5s);

    road->helper.thaw();
    ASSERT_TRUE(views().wait_for_state("ready"));
    ASSERT_NO_FATAL_FAILURE(play_again_to_the_end());
    // The last stream is the whole track.
    const auto expected = wire_bytes(dac, track);
    const auto heard = road->helper.finish();
    const auto& runs = heard.runs();
    ASSERT_GE(runs.size(), 2u) << heard.describe();
    EXPECT_EQ(heard.bytes(runs[runs.size() - 2]).size(), expected.size()) << heard.describe();
    EXPECT_TRUE(std::ranges::equal(heard.bytes(runs[runs.size() - 2]), expected)) << heard.describe();
}

// The DAC pulled out while it plays: the panel asks for a DAC, the transport stops with an
// error. Plugged back in, it plays the track again from its start.
TEST_F(Fault, TheDacUnpluggedDuringPlaybackIsShownAndPlaysAgainOncePluggedIn) {
    const auto track = three_seconds(42);
    ASSERT_NO_FATAL_FAILURE(play_a_second(track));

    road->helper.send("unplug");
    const auto gone = views().wait_for_state("no_dac");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["title"], "Connect your DAC");
    EXPECT_EQ((*gone)["dac"], "Tessaline");
    player_sees_an_error();

    road->helper.send("plug");
    ASSERT_TRUE(views().wait_for_state("ready"));
    ASSERT_NO_FATAL_FAILURE(play_again_to_the_end());

    // The first stream ends where the DAC went; the second is whole.
    const auto stream = playing(dac, track);
    const auto expected = wire_bytes(dac, track);
    const auto heard = road->helper.finish();
    const auto& runs = heard.runs();
    ASSERT_EQ(runs.size(), 5u) << heard.describe();
    const auto cut_off = heard.bytes(runs[1]);
    EXPECT_LT(cut_off.size(), expected.size());
    const Expect shape[] = {Expect::silence(stream.silence, stream.lead_in),
                            Expect::audio(std::span(expected).first(cut_off.size())),
                            Expect::silence(stream.silence, stream.lead_in), Expect::audio(expected),
                            Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(shape));
}

// The player's server closes the connection halfway through the body: what came is played
// to its last byte, then playback stops with the reason shown, and the next track plays.
TEST_F(Fault, TheTrackServerClosingMidwayPlaysWhatCameAndStopsWithTheReason) {
    const auto track = three_seconds(43);
    const std::size_t half = 66150 * 4;  // frames of 16-bit stereo
    const std::size_t header = track.file.size() - 132300 * 4;
    const auto stream = playing(dac, track);
    ASSERT_TRUE(player().load(player().serve(track, header + half)).contains("ok"));
    ASSERT_EQ(player().avt("Play", {{"Speed", "1"}}), Json({{"ok", Json::object()}}));
    player_sees_an_error();
    const auto stopped = views().wait_for_state("problem");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["title"], "Playback stopped");
    EXPECT_EQ((*stopped)["text"], "The player's stream broke off. Press Play again.");
    EXPECT_EQ((*stopped)["status"], "Stopped, DAC in use");
    EXPECT_EQ((*stopped)["notify"], nullptr);

    const auto next = one_second(44);
    plays_whole(next);

    const auto expected = wire_bytes(dac, track);
    const auto next_expected = wire_bytes(dac, next);
    const auto heard = road->helper.finish();
    const Expect shape[] = {Expect::silence(stream.silence, stream.lead_in),
                            Expect::audio(std::span(expected).first(half)), Expect::silence(stream.silence),
                            Expect::audio(next_expected), Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(shape));
}

// A DAC whose clock stops at 176.4 kHz.
class RefusingDac : public Fault {
protected:
    Setting setting() const override { return {"", rates}; }

    static inline const std::vector<std::uint32_t> rates{44100, 48000, 88200, 96000, 176400};
    const uac2::caps::Capabilities refusing = simulated_dac("", rates);
};

// A track at a rate the DAC can't take is refused before anything reaches the DAC: Play
// fails with the refusal, and the panel says what to set in the player.
TEST_F(RefusingDac, ATrackAtARateTheDacRefusesIsRefusedWithWhatToSet) {
    const auto track = wav("high.wav", 192000, 24, 96000, 45);
    const auto refused = play(track);
    EXPECT_EQ(refused.value("fault", 0), 704) << refused;
    EXPECT_EQ(refused.value("text", ""), std::string(uac2::caps::text(uac2::caps::Refusal::Rate)) +
                                             ". Set your player's maximum to " + refusing.limits())
        << refused;
    EXPECT_EQ(refusing.limits(), "PCM 176.4 kHz");
    player_sees_an_error();
    const auto shown = views().wait_for_state("problem");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["title"], "PCM 192 kHz is too high");
    EXPECT_EQ((*shown)["text"], "Your DAC plays up to PCM 176.4 kHz. Set your player's maximum PCM rate to 176.4 kHz.");
    EXPECT_EQ((*shown)["status"], "Refused, the system has the DAC");
    EXPECT_EQ((*shown)["button"], "show_how");
    EXPECT_EQ((*shown)["notify"], std::string((*shown)["title"]) + ". " + std::string((*shown)["text"]));

    const auto next = one_second(46);
    plays_whole(next);
    const auto stream = playing(refusing, next);
    const auto expected = wire_bytes(refusing, next);
    const auto heard = road->helper.finish();
    const Expect only_the_next[] = {Expect::silence(stream.silence, stream.lead_in), Expect::audio(expected),
                                    Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(only_the_next));
}

}  // namespace
}  // namespace system_test
