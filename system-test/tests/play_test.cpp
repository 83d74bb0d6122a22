// Tracks played from a player to the simulated DAC through the whole product: each
// container and format whole, two tracks chained gaplessly, two of different formats,
// pause and resume, seek and stop. Each case compares every byte the DAC received with
// the track's samples packed for the DAC's wire, and follows the panel's view.

#include <algorithm>
#include <ostream>
#include <span>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "road.hpp"

namespace system_test {
namespace {

// The confirmed list with the simulated DAC's model, so that it plays native DSD.
constexpr const char* dsd_confirmed = "1209:7a51:0100:be";

class Playback : public OnTheRoad {
protected:
    Setting setting() const override { return {dsd_confirmed, {}}; }

    const uac2::caps::Capabilities dac = simulated_dac(dsd_confirmed);
};

struct Whole {
    const char* label;
    Track (*make)();
    const char* title;  // the view's, while it plays
    const char* text;
};
void PrintTo(const Whole& whole, std::ostream* out) { *out << whole.label; }

// About two seconds each.
const Whole whole_tracks[] = {
    {"Wav16", [] { return wav("a.wav", 44100, 16, 88200, 1); }, "PCM 44.1 kHz", "16-bit"},
    {"Wav24", [] { return wav("b.wav", 96000, 24, 192000, 2); }, "PCM 96 kHz", "24-bit"},
    {"DsfDsd64", [] { return dsf("c.dsf", 2822400, 705600, 3); }, "DSD64", "native, 2.8 MHz"},
    {"DsfDsd128", [] { return dsf("d.dsf", 5644800, 1411200, 4); }, "DSD128", "native, 5.6 MHz"},
    {"DffDsd64", [] { return dff("e.dff", 2822400, 705600, 5); }, "DSD64", "native, 2.8 MHz"},
    {"RawL24", [] { return raw_l24("f.pcm", 48000, 96000, 6); }, "PCM 48 kHz", "24-bit"},
};

class WholeTrack : public Playback, public ::testing::WithParamInterface<Whole> {};

// Played from the first byte to the last: the DAC gets one second of silence, the track's
// bytes exactly, and the silence the stream ends with. The view goes from ready to
// playing to stopped with the DAC still held, and back to ready when the DAC is returned.
TEST_P(WholeTrack, ReachesTheDacExactlyAfterOneSecondOfSilence) {
    const auto track = GetParam().make();
    const auto expected = wire_bytes(dac, track);
    const auto stream = playing(dac, track);
    ASSERT_TRUE(dac.choose(track.format));

    ASSERT_TRUE(player().load(player().serve(track)).contains("ok"));
    EXPECT_EQ(player().avt("Play", {{"Speed", "1"}}), Json({{"ok", Json::object()}}));
    EXPECT_EQ(player().transport().value("CurrentTransportState", ""), "PLAYING");
    const auto shown = views().wait_for_state("playing");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["title"], GetParam().title);
    EXPECT_EQ((*shown)["text"], GetParam().text);
    EXPECT_EQ((*shown)["status"], "Playing, DAC in use");
    EXPECT_EQ((*shown)["clock"], uac2::caps::khz(stream.choice.rate) + " kHz");

    const auto ended = player().wait_for_transport("STOPPED");
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["CurrentTransportStatus"], "OK");
    const auto stopped = views().wait_for_state("paused");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["status"], "Stopped, DAC in use");
    road->core->send("return");
    const auto returned = views().wait_for_state("ready");
    ASSERT_TRUE(returned);
    EXPECT_EQ((*returned)["held"], false);
    EXPECT_EQ(views().states(), (std::vector<std::string>{"ready", "playing", "paused", "ready"}));

    const auto heard = road->helper.finish();
    const Expect whole[] = {Expect::silence(stream.silence, stream.lead_in), Expect::audio(expected),
                            Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(whole));
}

INSTANTIATE_TEST_SUITE_P(EachContainer, WholeTrack, ::testing::ValuesIn(whole_tracks),
                         [](const auto& info) { return std::string(info.param.label); });

struct Chain {
    const char* label;
    Track (*first)();
    Track (*second)();
};
void PrintTo(const Chain& chain, std::ostream* out) { *out << chain.label; }

const Chain same_format[] = {
    {"Wav16", [] { return wav("a.wav", 44100, 16, 66150, 11); }, [] { return wav("b.wav", 44100, 16, 44100, 12); }},
    // A first track that ends inside a group of four DSD byte pairs: the second one's
    // first pairs complete it.
    {"DsfDsd64InsideAGroup", [] { return dsf("a.dsf", 2822400, 529203, 13); },
     [] { return dsf("b.dsf", 2822400, 352801, 14); }},
};

class Gapless : public Playback, public ::testing::WithParamInterface<Chain> {};

// The next track set with SetNextAVTransportURI follows in the same stream, bit for bit:
// no silence, no byte lost or doubled at the boundary; the player sees it become current.
TEST_P(Gapless, TheNextTrackOfTheSameFormatFollowsBitForBit) {
    const auto first = GetParam().first();
    const auto second = GetParam().second();
    const Track* both[] = {&first, &second};
    const auto expected = wire_bytes(dac, both);
    const auto stream = playing(dac, first);

    ASSERT_TRUE(player().load(player().serve(first)).contains("ok"));
    const auto next = player().serve(second);
    ASSERT_TRUE(player().avt("SetNextAVTransportURI", {{"NextURI", next}, {"NextURIMetaData", ""}}).contains("ok"));
    ASSERT_TRUE(player().avt("Play", {{"Speed", "1"}}).contains("ok"));
    ASSERT_TRUE(views().wait_for_state("playing"));
    bool second_current = false;
    for (int polls = 0; polls < 600 && !second_current; ++polls) {
        const auto position = player().avt("GetPositionInfo");
        second_current = position.contains("ok") && position["ok"].value("TrackURI", "") == next;
        if (!second_current) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(second_current) << "the second track never became the current one";
    EXPECT_EQ(player().transport().value("CurrentTransportState", ""), "PLAYING");
    ASSERT_TRUE(player().wait_for_transport("STOPPED"));

    const auto heard = road->helper.finish();
    const Expect one_stream[] = {Expect::silence(stream.silence, stream.lead_in), Expect::audio(expected),
                                 Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(one_stream));
}

INSTANTIATE_TEST_SUITE_P(SameFormat, Gapless, ::testing::ValuesIn(same_format),
                         [](const auto& info) { return std::string(info.param.label); });

// A next track of another format can't follow in the same stream: the first plays out, its
// stream stops, and the second starts a stream of its own, with its own second of
// silence, setting and clock.
TEST_F(Playback, ANextTrackOfAnotherFormatStartsAStreamOfItsOwn) {
    const auto first = wav("a.wav", 44100, 16, 66150, 21);
    const auto second = dsf("b.dsf", 2822400, 529200, 22);
    const auto pcm = playing(dac, first);
    const auto dsd = playing(dac, second);

    ASSERT_TRUE(player().load(player().serve(first)).contains("ok"));
    ASSERT_TRUE(player()
                    .avt("SetNextAVTransportURI", {{"NextURI", player().serve(second)}, {"NextURIMetaData", ""}})
                    .contains("ok"));
    ASSERT_TRUE(player().avt("Play", {{"Speed", "1"}}).contains("ok"));
    const auto first_shown = views().wait_for([](const Json& v) { return v["state"] == "playing"; });
    ASSERT_TRUE(first_shown);
    EXPECT_EQ((*first_shown)["title"], "PCM 44.1 kHz");
    EXPECT_EQ((*first_shown)["clock"], "44.1 kHz");
    const auto second_shown =
        views().wait_for([](const Json& v) { return v["state"] == "playing" && v["title"] == "DSD64"; });
    ASSERT_TRUE(second_shown);
    EXPECT_EQ((*second_shown)["clock"], "88.2 kHz");
    ASSERT_TRUE(player().wait_for_transport("STOPPED"));

    const auto heard = road->helper.finish();
    const auto first_bytes = wire_bytes(dac, first);
    const auto second_bytes = wire_bytes(dac, second);
    const Expect two_streams[] = {Expect::silence(pcm.silence, pcm.lead_in), Expect::audio(first_bytes),
                                  Expect::silence(pcm.silence), Expect::silence(dsd.silence, dsd.lead_in),
                                  Expect::audio(second_bytes), Expect::silence(dsd.silence)};
    EXPECT_TRUE(heard.matches(two_streams));
}

// Three seconds of 16-bit PCM for the cases that act while it plays.
Track three_seconds() { return wav("t.wav", 44100, 16, 132300, 31); }

// The audio heard in two parts with a stop and a new stream between them: the first
// part's stream was stopped (its eight transfers of silence) and the second began with its
// second of silence. The two parts, as found, for the caller to check.
std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> stopped_and_started(const Heard& heard,
                                                                                           const Playing& stream) {
    const auto& runs = heard.runs();
    if (runs.size() != 5) {
        ADD_FAILURE() << "not two parts: " << heard.describe();
        return {};
    }
    const auto stop = heard.stop_silence(runs[2].offset);
    EXPECT_TRUE(stop) << "the first part doesn't end with a whole packet: " << heard.describe();
    const Expect shape[] = {Expect::silence(stream.silence, stream.lead_in), Expect::audio(heard.bytes(runs[1])),
                            Expect::silence(stream.silence, stop.value_or(0) + stream.lead_in),
                            Expect::audio(heard.bytes(runs[3])), Expect::silence(stream.silence)};
    EXPECT_TRUE(heard.matches(shape));
    return {heard.bytes(runs[1]), heard.bytes(runs[3])};
}

// Pause halts the stream and keeps what the ring holds; Play resumes it after a second of
// silence exactly where it halted: nothing lost, nothing repeated.
TEST_F(Playback, PauseAndResumeContinueWhereTheStreamHalted) {
    const auto track = three_seconds();
    const auto expected = wire_bytes(dac, track);
    ASSERT_NO_FATAL_FAILURE(play_a_second(track));

    ASSERT_TRUE(player().avt("Pause").contains("ok"));
    EXPECT_EQ(player().transport().value("CurrentTransportState", ""), "PAUSED_PLAYBACK");
    const auto paused = views().wait_for_state("paused");
    ASSERT_TRUE(paused);
    EXPECT_EQ((*paused)["status"], "Paused, DAC in use");
    EXPECT_EQ((*paused)["title"], "PCM 44.1 kHz");
    EXPECT_TRUE(std::string((*paused)["text"]).starts_with("Paused. The DAC goes back to the system in ")) << *paused;
    ASSERT_TRUE(player().avt("Play", {{"Speed", "1"}}).contains("ok"));
    EXPECT_EQ(player().transport().value("CurrentTransportState", ""), "PLAYING");
    ASSERT_TRUE(views().wait_for_state("playing"));
    ASSERT_TRUE(player().wait_for_transport("STOPPED"));

    const auto heard = road->helper.finish();
    const auto [before, after] = stopped_and_started(heard, playing(dac, track));
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(std::ranges::equal(before, std::span(expected).first(before.size())));
    EXPECT_TRUE(std::ranges::equal(after, std::span(expected).subspan(before.size())));
}

// Seek stops the stream and starts a new one at the target: after its second of silence
// the DAC gets the track from exactly that frame on.
TEST_F(Playback, SeekStartsANewStreamAtExactlyTheTargetFrame) {
    const auto track = three_seconds();
    const auto expected = wire_bytes(dac, track);
    const auto stream = playing(dac, track);
    ASSERT_NO_FATAL_FAILURE(play_a_second(track));

    ASSERT_TRUE(player().avt("Seek", {{"Unit", "REL_TIME"}, {"Target", "0:00:02"}}).contains("ok"));
    ASSERT_TRUE(player().wait_for_transport("STOPPED"));

    const auto heard = road->helper.finish();
    const auto [before, after] = stopped_and_started(heard, stream);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(std::ranges::equal(before, std::span(expected).first(before.size())));
    const std::size_t target = 2 * std::size_t{stream.choice.rate} * stream.frame_size;
    EXPECT_TRUE(std::ranges::equal(after, std::span(expected).subspan(target)));
}

// Stop ends the stream at once: what the ring still held is not played, eight transfers of
// silence follow, then nothing. The DAC stays taken until it is returned.
TEST_F(Playback, StopEndsTheStreamAtOnceAndTheDacStaysTakenUntilReturned) {
    const auto track = three_seconds();
    const auto expected = wire_bytes(dac, track);
    const auto stream = playing(dac, track);
    ASSERT_NO_FATAL_FAILURE(play_a_second(track));

    ASSERT_TRUE(player().avt("Stop").contains("ok"));
    const auto info = player().transport();
    EXPECT_EQ(info.value("CurrentTransportState", ""), "STOPPED");
    EXPECT_EQ(info.value("CurrentTransportStatus", ""), "OK");
    const auto stopped = views().wait_for_state("paused");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["status"], "Stopped, DAC in use");
    EXPECT_TRUE(std::string((*stopped)["text"]).starts_with("Stopped. The DAC goes back to the system in ")) << *stopped;
    road->core->send("return");
    const auto returned = views().wait_for_state("ready");
    ASSERT_TRUE(returned);
    EXPECT_EQ((*returned)["status"], "Ready, the system has the DAC");

    const auto heard = road->helper.finish();
    const auto& runs = heard.runs();
    ASSERT_EQ(runs.size(), 3u) << heard.describe();
    const auto played = heard.bytes(runs[1]);
    EXPECT_LT(played.size(), expected.size());
    const Expect shape[] = {Expect::silence(stream.silence, stream.lead_in),
                            Expect::audio(std::span(expected).first(played.size())),
                            Expect::silence(stream.silence, heard.stop_silence(runs[2].offset).value_or(0))};
    EXPECT_TRUE(heard.matches(shape));
    EXPECT_EQ(runs[2].offset + runs[2].size, heard.recording().bytes.size());
}

}  // namespace
}  // namespace system_test
