/*
 * Feeds scripted fetches through Source and checks what comes out: the format, the piece sizes,
 * the bytes and how the track ended. A Player opens a source on its own io_context and then
 * alternates between running one handler and taking pieces, so everything happens on the test's
 * thread. What it collected lands in a Seen, which the tests compare with samples built from the
 * same values. The failure table pairs a script with its error and the bytes that must still
 * arrive before it. The lifetime tests steer the source by hand instead of draining it.
 */
#include "app_core/source.hpp"

#include <chrono>
#include <memory>
#include <numeric>

#include <boost/asio/io_context.hpp>
#include <dsd_codec/testing/containers.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_fetcher.hpp"
#include "printers.hpp"

namespace app_core::source {
namespace {

using dsd_codec::Format;
using dsd_codec::testing::Bytes;
using testing::Fail;
using testing::FakeFetcher;
using testing::Hang;
using testing::Script;
using testing::in_chunks;
using ::testing::ElementsAre;

// Short, so that scripts which hang reach their error quickly, far inside the 20 s after which
// drain gives up.
constexpr auto stall = std::chrono::milliseconds(50);

// Everything a source handed over, in order.
struct Seen {
    std::optional<Info> info;
    // Falls when a piece is taken while info() is still empty. It stays true when no piece came at
    // all, so it proves something only beside a check of the audio.
    bool info_before_audio = true;
    std::vector<std::size_t> sizes;
    Bytes audio;
    Result end;
};

// Plays tracks as the session does: each piece's buffer goes back once its bytes were
// used, for the next pieces, of this track or a later one, to be decoded into.
struct Player {
    boost::asio::io_context context;
    std::shared_ptr<FakeFetcher> fetcher;
    // One store for all tracks opened by this Player, which is how a buffer from one track can
    // turn up in the next.
    std::shared_ptr<Spares> spares = std::make_shared<Spares>();

    Source open(Script script, Duration offset = {}) {
        // Replaces the previous track's fetcher, so `fetcher` belongs to the latest open().
        fetcher = std::make_shared<FakeFetcher>(std::move(script));
        return Source::start(context.get_executor(), fetcher, Track{"http://127.0.0.1:9/t", ""}, offset, stall, spares);
    }

    Seen drain(Source& source) {
        Seen seen;
        // A source that never ends fails the expectation below instead of hanging the test run.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!source.end() && std::chrono::steady_clock::now() < give_up) {
            context.run_one_for(std::chrono::milliseconds(5));
            // Empties the source after each handler, so a task waiting for room can go on, and
            // end() is asked again only after take() has come up empty.
            while (auto bytes = source.take()) {
                if (!source.info()) seen.info_before_audio = false;
                seen.sizes.push_back(bytes->size());
                seen.audio.insert(seen.audio.end(), bytes->begin(), bytes->end());
                // Last use of the piece: it is moved away here, so its size and bytes have to be
                // recorded first.
                source.give_back(std::move(*bytes));
            }
        }
        seen.info = source.info();
        EXPECT_TRUE(source.end().has_value());
        // After giving up there is no end to read, and seen.end keeps its default value.
        if (source.end()) seen.end = *source.end();
        return seen;
    }

    Seen play(Script script, Duration offset = {}) {
        auto source = open(std::move(script), offset);
        return drain(source);
    }
};

// Two values per frame, left and right. The product is unsigned, so it wraps instead of
// overflowing. The formula must stay the same as in pcm16_normalised, or input and expectation no
// longer describe the same samples.
Bytes pcm16_samples(std::size_t frames) {
    std::vector<std::int32_t> values(frames * 2);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 0x01030507u);
    return dsd_codec::testing::stored_samples(values, 16, false);
}

// What pcm16_samples should become after decoding: 8 bytes per frame instead of the 4 in the file.
Bytes pcm16_normalised(std::size_t frames) {
    std::vector<std::int32_t> values(frames * 2);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 0x01030507u);
    return dsd_codec::testing::normalised_samples(values, 16);
}

TEST(SourcePieces, WavByContentTypeInQuarterSeconds) {
    Player run;
    const Format format{44100, true, 16};
    const auto file = dsd_codec::testing::wav(format, pcm16_samples(48510));  // 1.1 s
    auto seen = run.play({"audio/wav", in_chunks(file, 1000)});
    ASSERT_TRUE(seen.end);
    ASSERT_TRUE(seen.info);
    EXPECT_EQ(seen.info->format, format);
    EXPECT_EQ(seen.info->length, 48510u);
    EXPECT_TRUE(seen.info_before_audio);
    // A quarter second is 11,025 frames of 8 bytes, 88,200 in all. Four of them use 44,100 frames,
    // and the remaining 4,410 make the short last piece of 35,280. The cuts of the fetched body
    // leave no trace in these sizes.
    EXPECT_THAT(seen.sizes, ElementsAre(88200, 88200, 88200, 88200, 35280));
    EXPECT_EQ(seen.audio, pcm16_normalised(48510));
}

TEST(SourcePieces, DsfGuessedFromItsFirstBytes) {
    Player run;
    const auto pairs = dsd_codec::testing::noise(176400 * 2 + 1000, 7);
    auto seen = run.play({std::nullopt, in_chunks(dsd_codec::testing::dsf(pairs), 4093)});
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.info->format, (Format{2822400, false, 0}));
    // DSD64 carries 352,800 bytes per second and channel, so a quarter second of both channels is
    // 176,400 bytes.
    EXPECT_THAT(seen.sizes, ElementsAre(176400, 176400, 1000));
    EXPECT_EQ(seen.audio, pairs);
}

TEST(SourcePieces, ContentTypeOfRawPcmWinsOverTheFirstBytes) {
    Player run;
    // Big-endian 16-bit frames that happen to begin like a WAV file.
    Bytes body{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto seen = run.play({"audio/L16;rate=44100;channels=2", {body}});
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.info->format, (Format{44100, true, 16}));
    // Twelve body bytes are three stereo frames of 4 bytes, each widened to 8.
    EXPECT_EQ(seen.audio.size(), 3u * 8);
    // The first sample arrives as 'R', 'I', high byte first. In its four-byte slot the low byte
    // comes first and the sample fills the upper half, so 'I' is at 2 and 'R' at 3.
    EXPECT_EQ(seen.audio[2], 'I');
    EXPECT_EQ(seen.audio[3], 'R');
}

TEST(SourcePieces, WavGuessedFromRiffAndWave) {
    Player run;
    const auto file = dsd_codec::testing::wav({48000, true, 16}, pcm16_samples(10));
    // This content type names no audio format, so the bytes decide. With chunks of 3, the twelve
    // bytes from RIFF to WAVE are spread over four chunks and must be gathered before the guess.
    auto seen = run.play({"application/octet-stream", in_chunks(file, 3)});
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.info->format, (Format{48000, true, 16}));
    EXPECT_EQ(seen.audio, pcm16_normalised(10));
}

TEST(SourceOffset, DropsTheAudioBeforeTheOffset) {
    Player run;
    // 1.5 s of DSD64 is 529,200 pairs: 1,058,400 bytes.
    const auto pairs = dsd_codec::testing::noise(1'058'400 + 500, 3);
    auto seen = run.play({"audio/x-dsf", in_chunks(dsd_codec::testing::dsf(pairs), 65536)}, {1, 500'000'000});
    ASSERT_TRUE(seen.end);
    EXPECT_TRUE(seen.info_before_audio);
    EXPECT_EQ(seen.audio, Bytes(pairs.end() - 500, pairs.end()));
}

// The buffers of one track's pieces, written again for the next: no byte of the first
// shows in the second, whose start is dropped.
TEST(SourceOffset, ATrackAfterAnotherGetsOnlyItsOwnBytes) {
    // Both tracks run through this one Player, and so through the same spares. Their noise
    // differs, which makes a leftover byte visible.
    Player run;
    const auto first = dsd_codec::testing::noise(2 * 705'600 + 300, 4);
    auto seen = run.play({"audio/x-dsf", in_chunks(dsd_codec::testing::dsf(first), 65536)});
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.audio, first);

    // Half a second of DSD64 is 176,400 pairs: 352,800 bytes.
    const auto second = dsd_codec::testing::noise(352'800 + 705'600 + 8, 5);
    seen = run.play({"audio/x-dsf", in_chunks(dsd_codec::testing::dsf(second), 40000)}, {0, 500'000'000});
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.audio, Bytes(second.begin() + 352'800, second.end()));
}

TEST(SourceOffset, BeyondTheEndGivesNoAudioAndSuccess) {
    Player run;
    const auto file = dsd_codec::testing::wav({44100, true, 16}, pcm16_samples(441));
    auto seen = run.play({"audio/wav", {file}}, {60, 0});
    EXPECT_TRUE(seen.end);
    EXPECT_TRUE(seen.info);
    // Checks the sizes rather than the audio, since an empty piece would leave the audio empty
    // too. The file lasts 10 ms and the offset is 60 s.
    EXPECT_TRUE(seen.sizes.empty());
}

TEST(SourceOffset, SkipSaturates) {
    EXPECT_EQ(skip_bytes({2822400, false, 0}, {1, 500'000'000}), 1'058'400u);
    // One nanosecond short of a second covers 44,099 whole frames; the started one isn't counted,
    // so the skip ends on a frame boundary.
    EXPECT_EQ(skip_bytes({44100, true, 16}, {0, 999'999'999}), 44099u * 8);
    // The product doesn't fit 64 bits. It must stop at the maximum, because a wrapped value would
    // be a small skip and play audio from before the offset.
    EXPECT_EQ(skip_bytes({768000, true, 32}, {~std::uint64_t(0), 0}), ~std::uint64_t(0));
}

struct Failing {
    const char* name;
    Script script;
    ActionError end;
    std::size_t audio;  // bytes delivered before the end
};

class SourceFailure : public ::testing::TestWithParam<Failing> {};

// One second, 176,400 bytes of samples behind a 44-byte header. Cut at 100,044 it keeps 25,000
// frames, which come out as 200,000 bytes: two full pieces and a part piece of 23,600, which must
// be delivered before the error as well.
const auto wav_second = dsd_codec::testing::wav({44100, true, 16}, pcm16_samples(44100));

std::vector<testing::Step> then(std::vector<testing::Step> steps, testing::Step last) {
    steps.push_back(std::move(last));
    return steps;
}

Script head_hangs() {
    Script script;
    script.head_hangs = true;
    return script;
}

Script head_fails(std::string text) {
    Script script;
    script.head_fails = std::move(text);
    return script;
}

// The size must not exceed the bytes there are; nothing checks it.
Bytes cut(const Bytes& bytes, std::size_t size) { return {bytes.begin(), bytes.begin() + size}; }

// A body that can't be recognised, or isn't what its content type says, ends with 704; a fetch
// that fails, stalls or stops early ends with 716. OnlyDsdTag sits on the border: its four bytes
// are enough to name a type, so the file counts as cut short, while ThreeBytes stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceFailure,
    ::testing::Values(
        Failing{"HeadNeverComes", head_hangs(), {716, "the player stopped sending audio"}, 0},
        Failing{"PlayerAnswered404", head_fails("the player answered 404"), {716, "the player answered 404"}, 0},
        Failing{"ThreeBytes", {std::nullopt, {Bytes{1, 2, 3}}}, {704, "unknown file type"}, 0},
        Failing{"UnknownType", {"text/html", {Bytes(40, 'x')}}, {704, "unknown file type"}, 0},
        Failing{"OnlyDsdTag", {std::nullopt, {Bytes{'D', 'S', 'D', ' '}}}, {716, "the file ended early"}, 0},
        Failing{"NotTheNamedType", {"audio/wav", {Bytes(40, 'x')}}, {704, "the data isn't the expected file type"}, 0},
        Failing{"HeadOfGuessStalls", {std::nullopt, {Bytes{'R', 'I'}, Hang{}}}, {716, "the player stopped sending audio"}, 0},
        // 20 s without a chunk in the middle of a track; what came before is delivered.
        Failing{"StallMidTrack", {"audio/wav", then(in_chunks(cut(wav_second, 100044), 4096), Hang{})},
                {716, "the player stopped sending audio"}, 200000},
        Failing{"BrokeOff", {"audio/wav", then(in_chunks(cut(wav_second, 100044), 4096), Fail{"the player's stream broke off"})},
                {716, "the player's stream broke off"}, 200000},
        // The body ends before the data chunk's stated size.
        Failing{"ShortBody", {"audio/wav", in_chunks(cut(wav_second, 100044), 4096)}, {716, "the file ended early"}, 200000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SourceFailure, EndsWithItsErrorAfterTheAudio) {
    Player run;
    auto seen = run.play(GetParam().script);
    // Has to stop the test here, since error() may only be called on a result that holds one.
    ASSERT_FALSE(seen.end);
    EXPECT_EQ(seen.end.error(), GetParam().end);
    EXPECT_EQ(seen.audio.size(), GetParam().audio);
}

TEST(SourceLifetime, DroppingTheSourceEndsTheTaskAndClosesTheConnection) {
    Player run;
    // Far more than 32 pieces: the task waits for room.
    const auto file = dsd_codec::testing::wav({44100, true, 16}, pcm16_samples(44100 * 10));
    auto source = std::make_unique<Source>(run.open({"audio/wav", in_chunks(file, 65536)}));
    // Runs the task without taking a piece. Ten seconds make 40 quarter-second pieces, so the task
    // is stuck waiting when the source goes.
    for (int i = 0; i < 200; ++i) run.context.poll();
    EXPECT_GT(run.fetcher->alive.use_count(), 1);
    source.reset();
    // Closing takes further handlers, so the context keeps running until only the fetcher's own
    // reference is left, for at most 200 waits of 5 ms.
    for (int i = 0; i < 200 && run.fetcher->alive.use_count() > 1; ++i) run.context.run_one_for(std::chrono::milliseconds(5));
    EXPECT_EQ(run.fetcher->alive.use_count(), 1);
}

TEST(SourceLifetime, ATaskGoneWithoutItsEndBrokeOff) {
    boost::asio::io_context context;
    auto channel = std::make_shared<Channel>(context.get_executor());
    Source source(Track{"u", ""}, {}, channel);
    ASSERT_TRUE(channel->pieces.try_send(boost::system::error_code{}, Piece{Info{std::nullopt, {44100, true, 16}}}));
    ASSERT_TRUE(channel->pieces.try_send(boost::system::error_code{}, Piece{Audio{Bytes(8, 1)}}));
    // Set with both pieces still queued: they must come out first, and then the missing end is
    // reported as broke_off().
    channel->gone = true;
    EXPECT_TRUE(source.poll_info());
    EXPECT_TRUE(source.take());
    EXPECT_FALSE(source.take());
    ASSERT_TRUE(source.end());
    EXPECT_EQ(*source.end(), Result(std::unexpected(broke_off())));
}

}  // namespace
}  // namespace app_core::source
