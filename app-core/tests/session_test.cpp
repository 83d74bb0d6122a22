/*
 * Drives the session's runner step by step through a Rig: commands go in with `act`, each stream's
 * pieces are queued on `rig.opened`, and nothing queued there is acted on until a `tick`. Ticks
 * take the time that passes, so limits such as Play's five seconds are tested to the millisecond.
 * Results are read back from three places: the published status, the detail with its format and
 * reason, and the fake DAC's record of calls and of bytes heard. The tests follow a track's life,
 * from commands and refusals at the stream start through writing, output failures and seeking to
 * the drain and the change to the next track.
 */
#include "app_core/session.hpp"

#include <dsd_codec/pack.hpp>
#include <dsd_codec/testing/containers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printers.hpp"
#include "rig.hpp"

namespace app_core::session {
namespace {

namespace transport = upnp_renderer::transport;
using dsd_codec::Format;
using dsd_codec::testing::Bytes;
using testing::Rig;
using testing::typical_dac;
using transport::TransportState;
using namespace std::chrono_literals;

constexpr Format pcm44_16{44100, true, 16};
constexpr Format pcm44_24{44100, true, 24};
constexpr Format pcm96_24{96000, true, 24};
// The rate counts one-bit samples: 2822400 is 64 times 44100. Packed 32 to a word for each channel
// that makes 88200 words a second, which is why the DACs meant for DSD below list 88200.
constexpr Format dsd64{2822400, false, 0};

// A failed result to compare answers with; a default `ActResult{}` is success. An answer that
// tests false is neither of these: the reply is still being held.
ActResult error(std::uint16_t code, std::string text) { return std::unexpected(ActionError{code, std::move(text)}); }

// Takes the first stream by value, so the caller's copy stays whole while this one grows.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Commands and their refusals

TEST(SessionCommands, PlayNeedsATrackAndADac) {
    // Refused before any source is opened: there is no URI to open.
    Rig rig;
    auto nothing = rig.act(transport::Play{});
    EXPECT_EQ(Rig::answer(nothing), error(701, "nothing is loaded"));

    // Without capabilities the Rig stands for a missing DAC. The load itself is fine here, so the
    // refusal comes from Play, and the state must not be left at Transitioning.
    Rig no_dac(std::nullopt);
    auto reply = no_dac.load_and_play("http://127.0.0.1/a");
    EXPECT_EQ(Rig::answer(reply), error(701, "no DAC is connected"));
    EXPECT_EQ(no_dac.status().state, TransportState::Stopped);
}

TEST(SessionCommands, SecondPlayWhileStartingIsAnsweredAtOnce) {
    Rig rig;
    auto first = rig.load_and_play("http://127.0.0.1/a");
    EXPECT_EQ(rig.status().state, TransportState::Transitioning);
    // The second Play succeeds at once, but it must not release the first one, whose answer still
    // depends on how the stream turns out.
    auto second = rig.act(transport::Play{});
    EXPECT_EQ(Rig::answer(second), ActResult{});
    EXPECT_FALSE(Rig::answer(first));
    // Transitioning doesn't count as playing, so there is nothing to pause yet.
    auto pause = rig.act(transport::Pause{});
    EXPECT_EQ(Rig::answer(pause), error(701, "nothing is playing"));
}

TEST(SessionCommands, LoadSetsTheTrackWithItsStatedDuration) {
    Rig rig;
    // The duration comes from the metadata alone, before any stream is opened: 0:01:02.500 is 60 +
    // 2 seconds and 500'000'000 ns.
    auto loaded = rig.act(transport::Load{{"http://127.0.0.1/a", R"(<res duration="0:01:02.500">)"}});
    EXPECT_EQ(Rig::answer(loaded), ActResult{});
    const auto status = rig.status();
    EXPECT_EQ(status.state, TransportState::Stopped);
    ASSERT_TRUE(status.duration);
    EXPECT_EQ(*status.duration, (Duration{62, 500'000'000}));
}

TEST(SessionCommands, RefreshPublishesFormatsAndVolume) {
    Rig rig;
    EXPECT_FALSE(rig.runner->formats().peek().empty());
    const auto status = rig.status();
    EXPECT_EQ(status.volume_db, -12.0f);
    ASSERT_TRUE(status.range);
    EXPECT_EQ(status.range->min, -60.0f);

    // The DAC goes away between two refreshes. Formats, volume and range have to go with it, or a
    // control point would be shown the values of a device that's no longer there.
    rig.dac->caps.reset();
    rig.runner->refresh();
    EXPECT_TRUE(rig.runner->formats().peek().empty());
    EXPECT_FALSE(rig.status().volume_db);
    EXPECT_FALSE(rig.status().range);
}

TEST(SessionCommands, ARefreshThatFindsTheSetUpChangedClearsTheReason) {
    Rig rig(typical_dac({44100, 88200}));
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    // The DAC has the rate for DSD64 but no confirmed packing, so the refusal leaves a reason
    // behind for the next refreshes to keep or clear.
    rig.opened.at(0).info(dsd64);
    rig.tick();
    ASSERT_EQ(rig.detail().reason, (Reason{Reason::Kind::Unconfirmed, {}, {}}));
    rig.runner->refresh();
    EXPECT_TRUE(rig.detail().reason);  // unchanged
    // The same model and release, now with native DSD confirmed.
    rig.dac->caps = rig.dac->caps->with(testing::confirmed_be());
    rig.runner->refresh();
    EXPECT_TRUE(rig.detail().reason);  // the session's own list still doesn't confirm it
    // A new rate makes the capabilities differ from those the refusal was based on, so the old
    // reason may no longer hold and is dropped. The same refresh publishes the added rate.
    rig.dac->caps = typical_dac({44100, 88200, 176400});
    rig.runner->refresh();
    EXPECT_FALSE(rig.detail().reason);
    EXPECT_EQ(rig.detail().format, std::nullopt);
    const auto formats = rig.runner->formats().peek();
    EXPECT_NE(std::find(formats.begin(), formats.end(), Format{176400, true, 16}), formats.end());
}

TEST(SessionCommands, VolumeReadsBackAndMuteIsKept) {
    Rig rig;
    // The status must show the new level without a tick or a refresh in between, in place of the
    // -12 dB it started with.
    auto volume = rig.act(transport::Volume{-20.0f});
    EXPECT_EQ(Rig::answer(volume), ActResult{});
    EXPECT_EQ(rig.status().volume_db, -20.0f);
    auto mute = rig.act(transport::Mute{true});
    EXPECT_EQ(Rig::answer(mute), ActResult{});
    EXPECT_TRUE(rig.status().mute);
    // The mute has to reach the DAC, once, and not just be noted in the status.
    EXPECT_EQ(rig.dac->count("mute"), 1u);
}

// ---- Refusals at the stream start

struct Refused {
    // Becomes the test's name through the lambda below, so it must be unique and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::optional<uac2::caps::Capabilities> caps;
    Format format;
    // Expected twice: as Play's answer and, its text alone, as the status error.
    ActionError error;
    // Carries the refused format only for a rate refusal; the two DSD kinds leave it empty.
    Reason reason;
};

class SessionRefusal : public ::testing::TestWithParam<Refused> {};

// Each case fails one condition. 96000 is above the 48000 the first DAC stops at, and that highest
// rate is the one its message recommends. The last two refuse the same DSD format for different
// causes: no native DSD at all, or native DSD nobody has confirmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefusal,
    ::testing::Values(
        Refused{"RateTooHigh", typical_dac({44100, 48000}), pcm96_24,
                {704, "the DAC doesn't support this rate. Set your player's maximum to PCM 48 kHz"},
                {Reason::Kind::Rate, pcm96_24, {}}},
        Refused{"NoNativeDsd", testing::pcm_only_dac({1, 2, 3}, {44100, 88200}), dsd64, {704, "the DAC has no native DSD"}, {Reason::Kind::NoNativeDsd, {}, {}}},
        Refused{"Unconfirmed", typical_dac({44100, 88200}), dsd64,
                {704, "native DSD hasn't been confirmed on this DAC model"}, {Reason::Kind::Unconfirmed, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SessionRefusal, EndsPlaybackWithTheReasonAndNoOutputStart) {
    Rig rig(GetParam().caps);
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    // The format is first known here, so Play can't be refused earlier; the tick that reads it
    // must refuse before the output is started.
    rig.opened.at(0).info(GetParam().format);
    rig.tick();
    EXPECT_EQ(Rig::answer(reply), ActResult(std::unexpected(GetParam().error)));
    EXPECT_EQ(rig.detail().reason, GetParam().reason);
    EXPECT_EQ(rig.status().state, TransportState::Stopped);
    EXPECT_EQ(rig.status().error, GetParam().error.text);
    EXPECT_EQ(rig.dac->count("start"), 0u);
    EXPECT_FALSE(rig.runner->current_source());
}

// ---- Writing, and when Play is answered

TEST(SessionStream, WritesOnceHalfASecondWaitsAndAnswersPlayThen) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    const auto& track = rig.opened.at(0);
    track.info(pcm96_24);
    rig.tick();
    ASSERT_TRUE(rig.runner->pipeline());
    const auto& pipeline = *rig.runner->pipeline();
    // Taken from the pipeline, as the half-second limit is measured in packed bytes and not in
    // those the source delivers.
    const auto per_second = pipeline.bytes_per_second();
    const auto per_input_frame = pipeline.frame_bytes();
    EXPECT_EQ(rig.detail().format, pcm96_24);
    EXPECT_EQ(rig.detail().clock, 96000u);

    // Just under half a second of packed audio: nothing is written yet.
    const auto frames_below = per_second / 2 / per_input_frame - 1;
    // A frame of the normalised PCM stream takes 8 bytes whatever its width. Half a second at 96
    // kHz is 48000 frames, so 47999 go in here and the single frame below completes it.
    track.audio(Bytes(frames_below * 8, 0x11));
    rig.tick();
    EXPECT_EQ(rig.dac->consumer->buffered(), 0u);
    EXPECT_FALSE(Rig::answer(reply));
    EXPECT_EQ(rig.status().state, TransportState::Transitioning);

    track.audio(Bytes(8, 0x22));
    rig.tick();
    // All that was waiting is written in one go, not just the frame that reached the limit. Play
    // is answered by the same tick.
    EXPECT_EQ(rig.dac->consumer->buffered(), (frames_below + 1) * per_input_frame);
    EXPECT_EQ(Rig::answer(reply), ActResult{});
    EXPECT_EQ(rig.status().state, TransportState::Playing);
}

TEST(SessionStream, PlayIsAnsweredAfterFiveSecondsWithoutAudio) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    // 4990 ms and then 10 ms meet the limit exactly. The answer is success although the state
    // stays Transitioning: a slow player is not an error, and the stream may still start.
    rig.tick(4990ms);
    EXPECT_FALSE(Rig::answer(reply));
    rig.tick(10ms);
    EXPECT_EQ(Rig::answer(reply), ActResult{});
    EXPECT_EQ(rig.status().state, TransportState::Transitioning);
}

TEST(SessionStream, ATrackFailingRightAfterItsHeaderGetsItsErrorNotSuccess) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    rig.opened.at(0).info(pcm44_16);
    // Queued before the tick, so one tick meets both the header and the failure. The header must
    // not count as a successful start; the error has to win, and the output is stopped again.
    rig.opened.at(0).end(std::unexpected(ActionError{704, "damaged file: chunk size"}));
    rig.tick();
    EXPECT_EQ(Rig::answer(reply), error(704, "damaged file: chunk size"));
    EXPECT_EQ(rig.status().state, TransportState::Stopped);
    EXPECT_EQ(rig.status().error, "damaged file: chunk size");
    EXPECT_EQ(rig.dac->count("stop"), 1u);
}

TEST(SessionStream, ASourceTaskGoneWithoutItsEndBrokeOff) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    rig.opened.at(0).info(pcm44_16);
    // A full second, more than the half needed for writing, so Play has succeeded by the time the
    // break is noticed. The failure can then be told only through the status and the reason.
    rig.opened.at(0).audio(Bytes(44100 * 8, 0));
    // The sender is gone with no end piece queued. Without this check the runner would wait for
    // more audio for good, or take the cut for a normal end.
    rig.opened.at(0).channel->gone = true;
    rig.tick_until([&] { return rig.status().state == TransportState::Stopped; });
    EXPECT_EQ(rig.status().error, "the player's stream broke off");
    EXPECT_EQ(Rig::answer(reply), ActResult{});
    EXPECT_EQ(rig.detail().reason, (Reason{Reason::Kind::Stopped, {}, "the player's stream broke off"}));
}

TEST(SessionStream, NoAudioAtAll) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    // Ends before any header, so no format is known and there is no pipeline; the source's own
    // error must still reach Play unchanged.
    rig.opened.at(0).end(std::unexpected(ActionError{704, "unknown file type"}));
    rig.tick();
    EXPECT_EQ(Rig::answer(reply), error(704, "unknown file type"));
}

// ---- Output failures

TEST(SessionOutput, RefusedStartGivesItsTextAndReason) {
    Rig rig;
    // The format is acceptable here; it's the output that refuses to start. Its text goes into
    // Play's answer and into a reason of kind Stopped.
    rig.dac->start_fails = helper_link::OutputError(helper_link::OutputError::Kind::InUse);
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    rig.opened.at(0).info(pcm44_16);
    rig.tick();
    EXPECT_EQ(Rig::answer(reply), error(701, "another copy of Tessaline is using the DAC"));
    EXPECT_EQ(rig.detail().reason,
              (Reason{Reason::Kind::Stopped, {}, "another copy of Tessaline is using the DAC"}));
}

TEST(SessionOutput, UnplugDuringPlaybackStopsWithoutAReason) {
    Rig rig;
    auto reply = rig.play_whole(44100);
    ASSERT_EQ(Rig::answer(reply), ActResult{});
    // The loss shows up when the played frames are asked for. Play was answered long before, so
    // only the status carries the error, and unlike a refused start an unplug leaves no reason.
    rig.dac->frames = std::unexpected(helper_link::OutputError(helper_link::OutputError::Kind::Unplugged));
    rig.tick();
    EXPECT_EQ(rig.status().state, TransportState::Stopped);
    EXPECT_EQ(rig.status().error, "the DAC was unplugged");
    EXPECT_FALSE(rig.detail().reason);
    EXPECT_FALSE(rig.runner->pipeline());
}

TEST(SessionOutput, PauseAndResume) {
    Rig rig;
    auto reply = rig.play_whole(44100);
    auto pause = rig.act(transport::Pause{});
    EXPECT_EQ(Rig::answer(pause), ActResult{});
    EXPECT_EQ(rig.status().state, TransportState::PausedPlayback);
    // With ticks off, a paused session does no periodic work until Play turns them on again.
    EXPECT_FALSE(rig.runner->ticking());
    // A tick that became ready in the same round as the Pause changes nothing.
    const auto written = rig.runner->pipeline()->written;
    rig.tick();
    EXPECT_EQ(rig.status().state, TransportState::PausedPlayback);
    EXPECT_EQ(rig.runner->pipeline()->written, written);
    auto play = rig.act(transport::Play{});
    EXPECT_EQ(Rig::answer(play), ActResult{});
    EXPECT_EQ(rig.status().state, TransportState::Playing);
    // Play after a pause continues the same stream by resuming the output, so what was already
    // written isn't lost.
    EXPECT_EQ(rig.dac->count("resume"), 1u);
}

TEST(SessionOutput, AFailedResumeEndsPlaybackAndAnswersPlayWithIt) {
    Rig rig;
    auto reply = rig.play_whole(44100);
    auto pause = rig.act(transport::Pause{});
    // The pause went through, so the failure belongs to the Play that follows. It must get the
    // output's error, and the pipeline must not be left behind in a paused state.
    rig.dac->resume_fails = helper_link::OutputError(helper_link::OutputError::Kind::Unplugged);
    auto play = rig.act(transport::Play{});
    EXPECT_EQ(Rig::answer(play), error(701, "the DAC was unplugged"));
    EXPECT_EQ(rig.status().state, TransportState::Stopped);
    EXPECT_FALSE(rig.runner->pipeline());
}

// ---- Seek

TEST(SessionSeek, LimitsOfTheKnownDuration) {
    Rig rig;
    auto loaded = rig.act(transport::Load{{"http://127.0.0.1/a", R"(<res duration="0:00:10">)"}});
    // The limit itself is allowed: 10 s into a 10 s track passes, one nanosecond more is refused.
    // Nothing plays here, so the seek only moves the stored position, and the refused one leaves
    // it at 10 s.
    auto exact = rig.act(transport::Seek{{10, 0}});
    EXPECT_EQ(Rig::answer(exact), ActResult{});
    auto beyond = rig.act(transport::Seek{{10, 1}});
    EXPECT_EQ(Rig::answer(beyond), error(711, "beyond the end of the track"));
    EXPECT_EQ(rig.status().position, (Duration{10, 0}));
}

TEST(SessionSeek, AStreamWithoutDurationCantBeSearchedOnceItPlays) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    // Still starting: the track restarts at the target.
    auto early = rig.act(transport::Seek{{3, 0}});
    EXPECT_EQ(Rig::answer(early), ActResult{});
    ASSERT_EQ(rig.opened.size(), 2u);
    EXPECT_EQ(rig.opened[1].offset, (Duration{3, 0}));
    // No frame count is given with this header and the metadata had no duration, so the length
    // stays unknown. From here on a seek is refused.
    rig.opened[1].info(pcm44_16);
    rig.tick();
    auto late = rig.act(transport::Seek{{1, 0}});
    EXPECT_EQ(Rig::answer(late), error(710, "this stream can't be searched"));
}

TEST(SessionSeek, WhileStartingTheHeldReplyWaitsForTheNewStream) {
    Rig rig;
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    // The second argument is the length in frames: 44100 × 60 at 44100 Hz gives the 60 s checked
    // at the end.
    rig.opened[0].info(pcm44_16, 44100 * 60);
    rig.tick();
    // The output is already running for the old stream, so it's stopped and a new source opened at
    // 30 s. The seek is answered at once, while the Play from before stays held until the new
    // stream has audio.
    auto seek = rig.act(transport::Seek{{30, 0}});
    EXPECT_EQ(Rig::answer(seek), ActResult{});
    EXPECT_FALSE(Rig::answer(reply));
    EXPECT_EQ(rig.status().state, TransportState::Transitioning);
    EXPECT_EQ(rig.dac->count("stop"), 1u);
    const auto& again = rig.opened.at(1);
    EXPECT_EQ(again.offset, (Duration{30, 0}));
    again.info(pcm44_16, 44100 * 60);
    again.audio(Bytes(44100 * 8, 0));
    rig.tick();
    EXPECT_EQ(Rig::answer(reply), ActResult{});
    // Positions count from the source's offset, not from the start of the new stream, which would
    // give zero here.
    EXPECT_EQ(rig.status().position, (Duration{30, 0}));
    EXPECT_EQ(rig.status().duration, (Duration{60, 0}));
}

// ---- End of stream and gapless chaining

struct Chained {
    const char* name;
    Format first;
    Format second;
    // PCM takes 8 bytes a frame and DSD 2 bytes a pair, one for each channel.
    std::size_t first_bytes;  // of the normalised stream
    std::size_t second_bytes;
};

class SessionGapless : public ::testing::TestWithParam<Chained> {};

// In the DSD case 529206 and 352810 bytes leave 6 and 2 over when divided by 8, yet their sum of
// 882016 divides evenly: only a packer carried across the join comes out whole. The two DSD
// formats differ in their last field, which must not prevent chaining. The PCM tracks run one and
// two frames past a round length.
INSTANTIATE_TEST_SUITE_P(Cases, SessionGapless,
                         ::testing::Values(
                             // 3 DSD pairs past a whole group: the packer's partial group takes
                             // the second track's first bytes.
                             Chained{"Dsd", dsd64, {2822400, false, 1}, 176400 * 3 + 6, 176400 * 2 + 10},
                             Chained{"Pcm", pcm44_24, pcm44_24, 88200 * 3 + 8, 88200 * 2 + 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SessionGapless, TwoTracksMeetWithoutAGap) {
    const auto& param = GetParam();
    Rig rig(typical_dac({44100, 88200}), testing::confirmed_be());
    auto reply = rig.load_and_play("http://127.0.0.1/a", "first", transport::Track{"http://127.0.0.1/b", "second"});
    // Noise rather than a constant, so that bytes lost, repeated or swapped at the join change the
    // comparison below.
    const auto one = dsd_codec::testing::noise(param.first_bytes, 1);
    const auto two = dsd_codec::testing::noise(param.second_bytes, 2);
    const auto& a = rig.opened.at(0);
    a.info(param.first);
    a.audio(one);
    a.end();
    rig.tick();
    // The first track was taken whole: the next one is opened, and chained once it knows
    // its format.
    ASSERT_EQ(rig.opened.size(), 2u);
    EXPECT_EQ(rig.opened[1].track.uri, "http://127.0.0.1/b");
    EXPECT_EQ(rig.opened[1].offset, Duration{});
    const auto& b = rig.opened[1];
    b.info(param.second);
    b.audio(two);
    b.end();
    rig.tick();
    ASSERT_TRUE(rig.runner->pipeline());
    // One marker for each track: both are written, but the first is still the one being heard, so
    // it stays current.
    EXPECT_EQ(rig.runner->pipeline()->markers.size(), 2u);
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/a");

    rig.tick_until([&] { return rig.status().state == TransportState::Stopped; });
    EXPECT_EQ(rig.dac->count("start"), 1u);
    // Both tracks packed in one run must equal what was heard. Padding the first track's last
    // group, or inserting silence at the join, would shift all that follows. The single start
    // shows that the output ran on.
    EXPECT_EQ(rig.dac->heard, testing::packed(rig.dac->starts.at(0).wire, cat(one, two)));
    EXPECT_EQ(rig.status().error, std::nullopt);
    EXPECT_EQ(Rig::answer(reply), ActResult{});
}

TEST(SessionGapless, TheAudibleTrackChangesWhenTheHelperPassesTheMarker) {
    Rig rig;
    auto reply = rig.play_whole(44100, transport::Track{"http://127.0.0.1/b", ""});
    rig.opened[1].info(pcm44_16);
    rig.opened[1].audio(Bytes(44100 * 8, 2));
    rig.tick();
    const auto marker = rig.runner->pipeline()->markers.at(1).first;
    // Markers count output frames from the start of the stream; the first track is 44100 frames
    // long, so the second begins at 44100.
    EXPECT_EQ(marker, 44100u);
    rig.dac->frames = marker - 1;
    rig.tick();
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/a");
    // 4410 frames past the marker at 44100 Hz is 0.1 s, so the position restarts with the new
    // track instead of running on from the first.
    rig.dac->frames = marker + 4410;
    rig.tick();
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/b");
    EXPECT_EQ(rig.status().position, (Duration{0, 100'000'000}));
    EXPECT_FALSE(rig.status().next);
}

TEST(SessionGapless, ANextTrackSetDuringTheDrainIsOpenedAtOnceAndStillChained) {
    Rig rig;
    auto reply = rig.play_whole(4410);
    // A track of 0.1 s never reaches the half second needed for writing; its end lets it through.
    // Once bytes are heard it is draining, and the next track arrives with nothing left to read
    // from the first.
    rig.tick_until([&] { return rig.dac->heard.size() > 0; });
    auto next = rig.act(transport::Next{transport::Track{"http://127.0.0.1/b", ""}});
    EXPECT_EQ(Rig::answer(next), ActResult{});
    rig.tick();
    ASSERT_EQ(rig.opened.size(), 2u);
    rig.opened[1].whole(pcm44_16, Bytes(4410 * 8, 2));
    rig.tick_until([&] { return rig.status().state == TransportState::Stopped; });
    EXPECT_EQ(rig.dac->count("start"), 1u);
    // Two tracks of 4410 frames at 4 bytes, two channels of 16 bits: 35280 bytes, with nothing
    // added between them.
    EXPECT_EQ(rig.dac->heard.size(), 2u * 4410 * 4);
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/b");
}

TEST(SessionGapless, NoChainingAcrossSampleWidths) {
    Rig rig;
    auto reply = rig.play_whole(44100, transport::Track{"http://127.0.0.1/b", ""});
    rig.opened[1].info(pcm44_24);
    rig.opened[1].audio(Bytes(44100 * 8, 2));
    // The rate is the same, but the samples need 3 bytes on the wire instead of 2, and a running
    // output keeps the layout it was started with. So the first track plays out, the output stops,
    // and a second start follows.
    rig.tick_until([&] { return rig.dac->count("stop") == 1; });
    EXPECT_EQ(rig.status().state, TransportState::Transitioning);
    EXPECT_EQ(rig.runner->current_source()->track().uri, "http://127.0.0.1/b");
    rig.tick_until([&] { return rig.dac->count("start") == 2; }, 5);
    ASSERT_EQ(rig.dac->starts.size(), 2u);
    EXPECT_EQ(rig.dac->starts[0].wire, (dsd_codec::pack::Wire{dsd_codec::pack::Pcm{2, 16}}));
    EXPECT_EQ(rig.dac->starts[1].wire, (dsd_codec::pack::Wire{dsd_codec::pack::Pcm{3, 24}}));
    EXPECT_EQ(rig.detail().format, pcm44_24);
}

// A 16-bit track followed by a 24-bit one: the first plays out, and from then on the
// second is the current track, even before its own stream has started.
struct HandOver : ::testing::Test {
    Rig rig;
    // Empty until SetUp has sent the Play.
    std::optional<Rig::Reply> reply;

    void SetUp() override {
        reply = rig.play_whole(4410, transport::Track{"http://127.0.0.1/b", "second"});
        rig.opened.at(1).info(pcm44_24);
        rig.opened.at(1).audio(Bytes(4410 * 8, 2));
        // Played out, halted, and the next stream not started yet.
        rig.tick_until([&] { return rig.dac->count("stop") == 1; });
        // Guards the moment the tests below depend on: were the second stream already started,
        // they would test ordinary playback.
        ASSERT_EQ(rig.dac->count("start"), 1u);
    }

    // A retry or a seek opens a new source and adds it at the end, so this tells which track was
    // asked for last, and from where.
    const testing::Opened& last_opened() const { return rig.opened.back(); }
};

TEST_F(HandOver, TheNextTrackIsCurrentOnceTheFirstHasPlayedOut) {
    const auto status = rig.status();
    EXPECT_EQ(status.state, TransportState::Transitioning);
    ASSERT_TRUE(status.current);
    EXPECT_EQ(*status.current, (transport::Track{"http://127.0.0.1/b", "second"}));
    // The track has moved from next to current. Left in both places, it would be played twice.
    EXPECT_FALSE(status.next);
    EXPECT_EQ(status.position, Duration{});
}

TEST_F(HandOver, ItsFailureIsItsOwnAndPlayRetriesIt) {
    rig.dac->start_fails = helper_link::OutputError(helper_link::OutputError::Kind::InUse);
    rig.tick();
    ASSERT_EQ(rig.status().state, TransportState::Stopped);
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/b");
    EXPECT_TRUE(rig.status().error);
    rig.dac->start_fails.reset();
    // Must open the second track again; going back to the first would replay one that has already
    // been heard to its end.
    auto again = rig.act(transport::Play{});
    EXPECT_EQ(last_opened().track.uri, "http://127.0.0.1/b");
}

TEST_F(HandOver, StopKeepsItForTheNextPlay) {
    auto stop = rig.act(transport::Stop{});
    EXPECT_EQ(Rig::answer(stop), ActResult{});
    EXPECT_EQ(rig.status().state, TransportState::Stopped);
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/b");
    auto play = rig.act(transport::Play{});
    EXPECT_EQ(last_opened().track.uri, "http://127.0.0.1/b");
    // None of it was heard, so Play begins at zero and not at a position left by the first track.
    EXPECT_EQ(last_opened().offset, Duration{});
}

TEST_F(HandOver, SeekActsOnIt) {
    auto seek = rig.act(transport::Seek{Duration{1, 0}});
    EXPECT_EQ(Rig::answer(seek), ActResult{});
    EXPECT_EQ(last_opened().track.uri, "http://127.0.0.1/b");
    EXPECT_EQ(last_opened().offset, (Duration{1, 0}));
    EXPECT_EQ(rig.status().current->uri, "http://127.0.0.1/b");
}

TEST(SessionEnd, AHelperCountThatNeverCatchesUpEndsHalfASecondAfterTheRingRanEmpty) {
    Rig rig;
    auto reply = rig.play_whole(44100);
    rig.dac->frames = std::uint64_t{10};  // stuck
    // Empties the ring: 4194304 bytes is far more than the 176400 of a one-second track. The
    // temporary vector lives until the end of the statement, so the pointer stays valid during the
    // read.
    rig.dac->consumer->read(std::vector<std::uint8_t>(1 << 22).data(), 1 << 22, 0);
    rig.tick(20ms);  // the ring is seen empty now
    // The wait counts from the tick that saw the ring empty: 480 + 19 gives 499 ms, still playing,
    // and one more reaches 500. Without such a limit a count stuck at 10 would keep the session in
    // Playing forever.
    rig.tick(480ms);
    rig.tick(std::chrono::milliseconds(0) + 19ms);
    EXPECT_EQ(rig.status().state, TransportState::Playing);  // 499 ms
    rig.tick(1ms);
    EXPECT_EQ(rig.status().state, TransportState::Stopped);  // 500 ms
    EXPECT_EQ(rig.status().error, std::nullopt);
}

TEST(SessionEnd, StopDuringTheDrainStopsTheOutputAtOnce) {
    Rig rig;
    auto reply = rig.play_whole(44100);
    auto stop = rig.act(transport::Stop{});
    EXPECT_EQ(Rig::answer(stop), ActResult{});
    // The user's Stop doesn't wait for the drain: the output is stopped and the pipeline dropped
    // while the command is carried out, with no tick needed.
    EXPECT_EQ(rig.dac->count("stop"), 1u);
    EXPECT_FALSE(rig.runner->pipeline());
    EXPECT_EQ(rig.status().state, TransportState::Stopped);
}

TEST(SessionEnd, ANextTrackFailingBeforeItsFormatEndsPlaybackWithItsError) {
    Rig rig;
    auto reply = rig.play_whole(4410, transport::Track{"http://127.0.0.1/b", ""});
    rig.tick_until([&] { return rig.runner->pipeline()->written > 0; });
    // Fails without a header, so there is no format to chain with and the track never becomes
    // current, unlike in HandOver, where its header had arrived. The error is still reported as
    // the session's own.
    rig.opened[1].end(std::unexpected(ActionError{716, "the player answered 404"}));
    rig.tick_until([&] { return rig.status().state == TransportState::Stopped; });
    EXPECT_EQ(rig.status().error, "the player answered 404");
    // The player's next track stays set.
    EXPECT_EQ(rig.status().next->uri, "http://127.0.0.1/b");
}

}  // namespace
}  // namespace app_core::session
