// The native-DSD check in the session's run task, driven code by code and tick by tick on
// the fake output: the stages with their detail bytes, the confirmed list after each
// outcome, the tone that reaches the ring, and the DAC's volume and mute put back.
#include "app_core/check.hpp"

#include <dsd_codec/wire.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printers.hpp"
#include "rig.hpp"

namespace app_core::check {
namespace {

namespace transport = upnp_renderer::transport;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using dsd_codec::pack::Wire;
using helper_link::OutputError;
using testing::Rig;
using testing::typical_dac;
using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;
using StageBytes = std::array<std::uint8_t, 2>;
using Results = std::vector<std::pair<Wire, std::uint8_t>>;
using Calls = std::vector<std::string>;

// Only the third number tells this model from the one the AnotherModel case plugs in, so lookups
// by this id also prove that all three numbers count.
constexpr uac2::caps::DeviceId model{0x1234, 0xABCD, 0x0001};

// The tone's first packed bytes and those of its first change (byte pairs 352 to 359),
// in each word order.
const Bytes tone_start(16, 0x99);
// Each group of eight bytes is one four-byte word per channel, left and right alike because the
// tone is the same on both. Pairs 352 to 355 fill the first eight bytes, pairs 356 to 359 the
// rest. The start of the tone can't tell the two orders apart, since all its bytes are equal.
const Bytes first_change_be = {0x99, 0x96, 0x66, 0x66, 0x99, 0x96, 0x66, 0x66,
                               0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
// The same words with the four bytes of each reversed: 99 96 66 66 becomes 66 66 96 99.
const Bytes first_change_le = {0x66, 0x66, 0x96, 0x99, 0x66, 0x66, 0x96, 0x99,
                               0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// Returns an empty list when fewer than from + count bytes were heard, so that a tone cut short
// fails the comparison instead of reading past the end.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count = 16) {
    if (bytes.size() < from + count) return {};
    const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(from);
    return {start, start + static_cast<std::ptrdiff_t>(count)};
}

// Any format that isn't PCM counts as DSD here, whatever its rate.
bool offers_dsd(const std::vector<dsd_codec::Format>& formats) {
    return std::any_of(formats.begin(), formats.end(), [](const auto& f) { return !f.pcm; });
}

// Has the built-in vendor and product ids but also the 88200 rate that a DSD64 tone runs at, so a
// refused Open can't be put down to a missing rate.
uac2::caps::Capabilities built_in() {
    auto output = uac2::parse(uac2::testing::configuration(uac2::testing::typical()));
    return uac2::caps::Capabilities({uac2::caps::built_in_vendor, uac2::caps::built_in_product, 0x0100}, *output,
                                    {44100, 88200});
}

// A DSD64-capable DAC at -12 dB of -60 to 0 dB, with a small ring so that filling it is quick.
struct CheckRig : Rig {
    // 88200 words of 32 bits make 2,822,400 bits a second for each channel, which is DSD64. A test
    // that needs no DSD rate, or higher ones, passes its own capabilities.
    explicit CheckRig(std::optional<uac2::caps::Capabilities> caps = typical_dac({44100, 88200}),
                      uac2::confirmed::Confirmed confirmed = {})
        : Rig(std::move(caps), std::move(confirmed)) {
        dac->ring = 1 << 16;
    }

    // The check as others see it, none while no check is open. Tests read the stage and the
    // results through this and not from the checker itself.
    std::optional<Check> published() const { return runner->check_value().peek(); }
    // Without a published check this gives a pair that no test expects, so a comparison fails with
    // a readable value instead of reading an empty optional.
    StageBytes stage() const {
        const auto check = published();
        return check ? check->stage : StageBytes{0xff, 0xff};
    }
    // Empty both for a check without answers and for no check at all; a test that must tell them
    // apart looks at the stage or at published() too.
    Results results() const {
        const auto check = published();
        return check ? check->results : Results{};
    }
    // Looks into the checker itself. False without a check, while nothing plays, and during the
    // wait before the tone, so a true value proves all three steps.
    bool tone_began() const {
        const auto& checker = runner->checker();
        return checker && checker->playing && checker->playing->tone_began;
    }

    // Play, then wait out the 1.2 s before the tone begins.
    void sound() {
        check(Code::Play);
        tick(1200ms);
    }
    // The output's calls from `mark` on.
    Calls calls_from(std::size_t mark) const {
        // The mark is the size of the call list taken earlier, so a test sees just the calls one
        // action caused, in their order.
        return {dac->calls.begin() + static_cast<std::ptrdiff_t>(mark), dac->calls.end()};
    }
    uac2::confirmed::Confirmed confirmed() const { return runner->confirmed().peek(); }
};

// ---- Whole runs

struct Run {
    const char* name;
    std::vector<Code> answers;  // one per tone, each given once the tone began
    // The stage byte and its detail after the last answer. Across these tests 0 and 1 are a
    // sounding tone, 2 is ready, 4 waits for an answer, 5 is accepted and 6 is ended. After a 6
    // the detail gives the reason: 0 for noise in both orders, 1 for nothing heard, 2 for an
    // interruption, 3 for a volume that can't be relied on.
    StageBytes end;
    // One entry per answer, with the order that was playing: 0 for clean, 1 for noise, 2 for
    // nothing.
    Results results;
    // The order the list holds for the model afterwards, none when no tone was clean.
    std::optional<Wire> confirmed;
};

class CheckRun : public ::testing::TestWithParam<Run> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckRun,
    ::testing::Values(
        Run{"FirstOrderClean", {Code::Clean}, {5, 0}, {{DsdU32Be{}, 0}}, Wire{DsdU32Be{}}},
        Run{"NoiseThenClean", {Code::Noise, Code::Clean}, {5, 0}, {{DsdU32Be{}, 1}, {DsdU32Le{}, 0}}, Wire{DsdU32Le{}}},
        Run{"NoiseBothWays", {Code::Noise, Code::Noise}, {6, 0}, {{DsdU32Be{}, 1}, {DsdU32Le{}, 1}}, std::nullopt},
        Run{"NothingThreeTimes",
            {Code::Nothing, Code::Nothing, Code::Nothing},
            {6, 1},
            {{DsdU32Be{}, 2}, {DsdU32Be{}, 2}, {DsdU32Be{}, 2}},
            std::nullopt},
        Run{"NothingThenClean",
            {Code::Nothing, Code::Clean},
            {5, 0},
            {{DsdU32Be{}, 2}, {DsdU32Be{}, 0}},
            Wire{DsdU32Be{}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the check with its own idea of the order and the try number and compares at every step.
// Noise in the first order moves on to the second, which needs a Play; Nothing replays the same
// order by itself, at most twice.
TEST_P(CheckRun, StagesResultsAndTheConfirmedList) {
    const auto& run = GetParam();
    CheckRig rig;
    rig.dac->volume = 0.0f;  // each replay louder: -20, -10, 0 dB
    EXPECT_FALSE(rig.published());
    EXPECT_FALSE(offers_dsd(rig.runner->formats().peek()));
    rig.check(Code::Open);
    EXPECT_EQ(rig.stage(), (StageBytes{2, 0}));
    rig.check(Code::Play);

    // The expected state of the next tone: its word order, and how many replays that order has
    // had.
    Wire wire = DsdU32Be{};
    std::uint8_t tries = 0;
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        SCOPED_TRACE("tone " + std::to_string(i));
        EXPECT_EQ(rig.stage(), (StageBytes{0, tries}));
        // Each tone starts the output exactly once, so tone i is start number i + 1.
        ASSERT_EQ(rig.dac->starts.size(), i + 1);
        EXPECT_EQ(rig.dac->starts.back().rate, 88200u);  // DSD64
        EXPECT_EQ(rig.dac->starts.back().wire, wire);
        EXPECT_TRUE(rig.runner->ticking());
        // One 20 ms step short of the 1.2 s, so that the next tick shows the tone begins on time
        // and not earlier.
        rig.tick(1180ms);
        EXPECT_EQ(rig.dac->consumer->buffered(), 0u) << "the output is still settling";
        rig.tick(20ms);
        EXPECT_TRUE(rig.tone_began());
        rig.dac->play_all();
        const bool be = std::holds_alternative<DsdU32Be>(wire);
        EXPECT_EQ(slice(rig.dac->heard, 0), tone_start);
        // A pair is two bytes, so pair 352 lies at byte 704, which is the start of a word group
        // (704 / 8 = 88). A slice from within a group would not match either constant.
        EXPECT_EQ(slice(rig.dac->heard, 2 * 352), be ? first_change_be : first_change_le);

        const auto mark = rig.dac->calls.size();
        rig.check(run.answers[i]);
        // The tone stopped, then the volume went back; a replay starts again at once.
        const bool replay = run.answers[i] == Code::Nothing && tries < 2;
        // The first and second Nothing lead to a replay, the third ends the check. In a replay the
        // output starts first and only then is the volume set, with no Play from the user.
        const Calls after = replay ? Calls{"stop", "volume", "start", "volume"} : Calls{"stop", "volume"};
        EXPECT_EQ(rig.calls_from(mark), after);
        // Noise in the second order takes neither branch: no order is left to try, so the check
        // has ended and the loop with it.
        if (run.answers[i] == Code::Noise && be) {
            EXPECT_EQ(rig.stage(), (StageBytes{2, 1}));
            wire = DsdU32Le{};
            tries = 0;
            rig.check(Code::Play);
        } else if (replay) {
            ++tries;
        }
    }
    EXPECT_EQ(rig.stage(), run.end);
    EXPECT_EQ(rig.results(), run.results);
    // The checker itself outlives its last tone so that the outcome stays readable; only the
    // playing part is gone.
    EXPECT_FALSE(rig.runner->checker()->playing);
    EXPECT_FALSE(rig.runner->ticking());
    // One stop per tone: ending the check must not stop an output that the answer already stopped.
    EXPECT_EQ(rig.dac->count("stop"), run.answers.size());
    EXPECT_EQ(rig.dac->volume, 0.0f);
    EXPECT_EQ(rig.confirmed().order(model), run.confirmed);
    // The refresh after the answer applied the list: DSD is offered once confirmed.
    EXPECT_EQ(offers_dsd(rig.runner->formats().peek()), run.confirmed.has_value());
}

// ---- The tone's volume

struct Ladder {
    const char* name;
    std::optional<float> volume;  // the user's
    std::optional<helper_link::message::VolumeRange> range;
    // Each target is the lower of the try's level (-20, -10, 0 dB) and the user's volume, raised
    // to the DAC's minimum if it lies below that.
    std::vector<float> targets;    // one per try, none without a readable volume
    // The first byte is 1 when a replay is no louder than the try before it, the second is the
    // number of the try.
    std::vector<StageBytes> stages;  // one per try
};

class CheckVolume : public ::testing::TestWithParam<Ladder> {};

// BetweenTries shows both rules: at -15 dB the tries are min(-20, -15) = -20, then min(-10, -15) =
// -15, then min(0, -15) = -15. The second is louder than the first and keeps a 0, the third is not
// and gets a 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckVolume,
    ::testing::Values(
        Ladder{"AtFullVolume", 0.0f, {{-60.0f, 0.0f}}, {-20.0f, -10.0f, 0.0f}, {{0, 0}, {0, 1}, {0, 2}}},
        // Never louder than the user had it: the replays are no louder.
        Ladder{"TurnedDownBelowTheFirstTry", -30.0f, {{-60.0f, 0.0f}}, {-30.0f, -30.0f, -30.0f},
               {{0, 0}, {1, 1}, {1, 2}}},
        Ladder{"BetweenTries", -15.0f, {{-60.0f, 0.0f}}, {-20.0f, -15.0f, -15.0f}, {{0, 0}, {0, 1}, {1, 2}}},
        // Never below the DAC's minimum.
        Ladder{"HighMinimum", 0.0f, {{-12.0f, 0.0f}}, {-12.0f, -10.0f, 0.0f}, {{0, 0}, {0, 1}, {0, 2}}},
        Ladder{"NoRangeStated", -5.0f, std::nullopt, {-20.0f, -10.0f, -5.0f}, {{0, 0}, {0, 1}, {0, 2}}},
        // No volume control: the tone plays without touching the volume.
        Ladder{"NoVolumeControl", std::nullopt, std::nullopt, {}, {{0, 0}, {1, 1}, {1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers Nothing three times, so that all three levels are heard, and checks between them that
// the user's volume came back.
TEST_P(CheckVolume, EachTryAfterNothing) {
    const auto& ladder = GetParam();
    CheckRig rig;
    rig.dac->volume = ladder.volume;
    rig.dac->range = ladder.range;
    rig.runner->refresh();
    rig.check(Code::Open);
    rig.check(Code::Play);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("try " + std::to_string(i));
        EXPECT_EQ(rig.stage(), ladder.stages[i]);
        if (ladder.volume) {
            // Every finished tone left two entries, its target and the volume put back, and the
            // current one has added its target: 1, 3, then 5 entries. This holds even where the
            // target equals the user's volume, which is set all the same.
            ASSERT_EQ(rig.dac->volumes_set.size(), 2 * i + 1);
            EXPECT_EQ(rig.dac->volumes_set.back(), ladder.targets[i]);
            EXPECT_EQ(rig.dac->volume, ladder.targets[i]);
        }
        rig.tick(1200ms);
        ASSERT_TRUE(rig.tone_began());
        rig.check(Code::Nothing);
        if (ladder.volume) {
            ASSERT_GE(rig.dac->volumes_set.size(), 2 * i + 2);
            // Looked up by index because after the first two answers the replay has already set
            // its own target, so the last entry is no longer the one put back.
            EXPECT_EQ(rig.dac->volumes_set[2 * i + 1], *ladder.volume) << "put back after each tone";
        }
    }
    EXPECT_EQ(rig.stage(), (StageBytes{6, 1}));
    EXPECT_EQ(rig.dac->volume, ladder.volume);
    EXPECT_EQ(rig.results().size(), 3u);
    // A DAC without a volume control goes through the same three tries with no volume call at all.
    if (!ladder.volume) {
        EXPECT_EQ(rig.dac->count("volume"), 0u);
    }
}

// A range says there is a volume control, so a volume that can't be read means its level is
// unknown, and the check ends with detail 3. With neither volume nor range, as in NoVolumeControl,
// the tone plays.
TEST(CheckVolume, UnreadableWithARangeEndsTheCheckAtOnce) {
    CheckRig rig;
    rig.dac->volume.reset();
    rig.check(Code::Open);
    const auto mark = rig.dac->calls.size();
    rig.check(Code::Play);
    EXPECT_EQ(rig.stage(), (StageBytes{6, 3}));
    // The output had started before the volume was looked at, so it is stopped again; no volume
    // was set, so none is put back.
    EXPECT_EQ(rig.calls_from(mark), (Calls{"start", "stop"}));
    EXPECT_FALSE(rig.runner->ticking());
}

// After the output settled the volume is read again: the DAC must have taken the target.
struct Reread {
    const char* name;
    float error_db;      // where the DAC ended up, above the target
    bool unreadable;     // the volume can't be read any more
    bool tone;           // the tone begins
};

class CheckReread : public ::testing::TestWithParam<Reread> {};

// With the user at -12 dB the target is -20 dB. A DAC that ended up at -19 dB is accepted, one at
// -18.5 dB is not: exactly 1 dB above still passes.
INSTANTIATE_TEST_SUITE_P(Cases, CheckReread,
                         ::testing::Values(Reread{"OnTarget", 0.0f, false, true},
                                           Reread{"OneDbAbove", 1.0f, false, true},
                                           Reread{"MoreThanOneDbAbove", 1.5f, false, false},
                                           Reread{"Unreadable", 0.0f, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CheckReread, AtOnePointTwoSeconds) {
    const auto& reread = GetParam();
    CheckRig rig;
    // Set before Play, so that it already applies when the target is set.
    rig.dac->volume_error_db = reread.error_db;
    rig.check(Code::Open);
    rig.check(Code::Play);
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
    // Lost only after the target was set, so Play succeeds and it is the second reading that
    // fails.
    if (reread.unreadable) rig.dac->volume.reset();
    rig.tick(1180ms);
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
    const auto mark = rig.dac->calls.size();
    rig.tick(20ms);
    EXPECT_EQ(rig.tone_began(), reread.tone);
    if (reread.tone) {
        EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
        // The same tick that reads the volume again also fills the ring.
        EXPECT_GT(rig.dac->consumer->buffered(), 0u);
    } else {
        EXPECT_EQ(rig.stage(), (StageBytes{6, 3}));
        EXPECT_EQ(rig.calls_from(mark), (Calls{"stop", "volume"}));
        // The user's volume from before the tone is put back even when the DAC's own can't be read
        // any more.
        EXPECT_EQ(rig.dac->volumes_set.back(), -12.0f);
    }
}

TEST(CheckVolume, AMutedDacIsUnmutedForTheToneAndPutBackInOrder) {
    CheckRig rig;
    auto mute = rig.act(transport::Mute{true});
    rig.check(Code::Open);
    const auto mark = rig.dac->calls.size();
    rig.check(Code::Play);
    // The volume goes down before the unmute; the other way round the DAC would be unmuted at the
    // user's louder level.
    EXPECT_EQ(rig.calls_from(mark), (Calls{"start", "volume", "unmute"}));
    rig.tick(1200ms);
    const auto before_answer = rig.dac->calls.size();
    rig.check(Code::Clean);
    // Nothing sounds while the volume goes back, and the mute comes last.
    EXPECT_EQ(rig.calls_from(before_answer), (Calls{"stop", "volume", "mute"}));
    EXPECT_EQ(rig.dac->volumes_set, (std::vector<float>{-20.0f, -12.0f}));
}

// The player sees neither the lowered volume nor a change of its own while the tone plays.
TEST(CheckVolume, ThePlayersVolumeAndUnmuteAreIgnoredDuringTheTone) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.sound();
    // The DAC is at -20 dB now, and a refresh must not let that reach the status as if the user
    // had chosen it.
    rig.runner->refresh();
    EXPECT_EQ(rig.status().volume_db, -12.0f);
    const auto mark = rig.dac->calls.size();
    auto volume = rig.act(transport::Volume{0.0f});
    // The player gets a plain success although nothing reaches the DAC, so ignoring the request
    // doesn't look like an error to it.
    EXPECT_EQ(Rig::answer(volume), session::ActResult{});
    auto unmute = rig.act(transport::Mute{false});
    EXPECT_EQ(Rig::answer(unmute), session::ActResult{});
    EXPECT_EQ(rig.calls_from(mark), Calls{});
    EXPECT_EQ(rig.dac->volume, -20.0f);
    EXPECT_EQ(rig.status().volume_db, -12.0f);
    EXPECT_TRUE(rig.tone_began());
    // Once the tone is over, both count again.
    rig.check(Code::Clean);
    auto again = rig.act(transport::Volume{-6.0f});
    EXPECT_EQ(rig.status().volume_db, -6.0f);
}

// ---- Listening ended early, and the tone's own end

struct Stopped {
    const char* name;
    std::function<void(CheckRig&)> stop;
    Calls after;  // beyond the tone's stop and the volume put back
};

class CheckStopped : public ::testing::TestWithParam<Stopped> {};

// Unlike an unmute, a mute from the player is obeyed during the tone: it ends the tone, and the
// mute call follows once the volume is back.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckStopped,
    ::testing::Values(Stopped{"StopCode", [](CheckRig& rig) { rig.check(Code::Stop); }, {}},
                      Stopped{"PlayersStop", [](CheckRig& rig) { auto r = rig.act(transport::Stop{}); }, {}},
                      Stopped{"PlayersMute", [](CheckRig& rig) { auto r = rig.act(transport::Mute{true}); }, {"mute"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stopped after 1000 of the 1200 ms, when nothing has sounded, so there is nothing to answer and
// the check returns to ready.
TEST_P(CheckStopped, BeforeTheToneBeganGoesBackToReady) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.check(Code::Play);
    rig.tick(1000ms);
    const auto mark = rig.dac->calls.size();
    GetParam().stop(rig);
    EXPECT_EQ(rig.stage(), (StageBytes{2, 0}));
    auto expected = Calls{"stop", "volume"};
    expected.insert(expected.end(), GetParam().after.begin(), GetParam().after.end());
    EXPECT_EQ(rig.calls_from(mark), expected);
    EXPECT_FALSE(rig.runner->ticking());
    // Nothing was heard yet: an answer is ignored, a play starts the same try again.
    rig.check(Code::Clean);
    EXPECT_EQ(rig.stage(), (StageBytes{2, 0}));
    EXPECT_TRUE(rig.results().empty());
    rig.check(Code::Play);
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
}

TEST_P(CheckStopped, AfterTheToneBeganWaitsForTheAnswer) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.sound();
    rig.check(Code::Noise);  // the other order, so that Ready would carry a 1
    rig.sound();
    const auto mark = rig.dac->calls.size();
    GetParam().stop(rig);
    // Only the first byte is compared, since the detail has no meaning while the check waits for
    // an answer.
    EXPECT_EQ(rig.stage()[0], 4);
    EXPECT_EQ(rig.calls_from(mark).front(), "stop");
    rig.check(Code::Clean);
    EXPECT_EQ(rig.stage(), (StageBytes{5, 0}));
    EXPECT_EQ(rig.confirmed().order(model), Wire{DsdU32Le{}});
}

TEST(CheckStopped, TheToneEndsAfterTwentySecondsAndCanBeHeardAgain) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.sound();
    // The twenty seconds run from the moment the tone began, after the 1.2 s wait: 19,980 ms is
    // one step short and the next 20 ms complete them.
    rig.tick(19'980ms);
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
    rig.tick(20ms);
    EXPECT_EQ(rig.stage(), (StageBytes{4, 0}));
    EXPECT_EQ(rig.dac->count("stop"), 1u);
    EXPECT_FALSE(rig.runner->ticking());
    // Play from Answer sounds the same try again.
    rig.check(Code::Play);
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
    // Stopped before the repeated tone began, so the check goes back to ready and not to waiting,
    // although the same try was heard in full before.
    rig.check(Code::Stop);
    EXPECT_EQ(rig.stage(), (StageBytes{2, 0}));
}

TEST(CheckStopped, AnAnswerBeforeTheToneBeganIsIgnored) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.check(Code::Play);
    rig.tick(1180ms);
    // Published as settling, so that the panel offers no answer yet.
    ASSERT_TRUE(rig.published());
    EXPECT_TRUE(rig.published()->settling);
    for (const auto answer : {Code::Clean, Code::Noise, Code::Nothing}) rig.check(answer);
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
    EXPECT_TRUE(rig.results().empty());
    // The ignored answers must not have stopped the output either, or the tone would never begin.
    EXPECT_EQ(rig.dac->count("stop"), 0u);
    rig.tick(20ms);
    EXPECT_FALSE(rig.published()->settling);
    rig.check(Code::Clean);
    EXPECT_EQ(rig.stage(), (StageBytes{5, 0}));
}

// ---- Interruptions

struct Interruption {
    const char* name;
    // Whether a tone sounds at that moment, and so whether there is an output to stop and a volume
    // to put back.
    bool during_tone;
    std::function<void(CheckRig&)> happen;
};

class CheckInterrupted : public ::testing::TestWithParam<Interruption> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInterrupted,
    ::testing::Values(
        Interruption{"MusicStarts", true, [](CheckRig& rig) { auto r = rig.load_and_play("http://127.0.0.1/a"); }},
        Interruption{"MusicStartsWhileReady", false,
                     [](CheckRig& rig) { auto r = rig.load_and_play("http://127.0.0.1/a"); }},
        Interruption{"Unplugged", true,
                     [](CheckRig& rig) {
                         // The failure shows only when the output is next asked for its frames,
                         // hence the tick.
                         rig.dac->frames = std::unexpected(OutputError(OutputError::Kind::Unplugged));
                         rig.tick();
                     }},
        Interruption{"DacGoneAtRefresh", false,
                     [](CheckRig& rig) {
                         rig.dac->caps.reset();
                         rig.runner->refresh();
                     }},
        Interruption{"AnotherModel", true,
                     [](CheckRig& rig) {
                         auto other = *rig.dac->caps;
                         rig.dac->caps = uac2::caps::Capabilities({0x1234, 0xABCD, 0x0002}, other.output(),
                                                                  other.clock_rates());
                         rig.runner->refresh();
                     }},
        Interruption{"SessionClosing", true, [](CheckRig& rig) { rig.runner->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever interrupts, the check ends with detail 2 and records no result, because the user gave
// no answer.
TEST_P(CheckInterrupted, EndsWithOutcomeTwoAndTheDacPutBack) {
    const auto& what = GetParam();
    CheckRig rig;
    rig.check(Code::Open);
    if (what.during_tone) rig.sound();
    const auto mark = rig.dac->calls.size();
    what.happen(rig);
    EXPECT_EQ(rig.stage(), (StageBytes{6, 2}));
    EXPECT_TRUE(rig.results().empty());
    if (what.during_tone) {
        const auto calls = rig.calls_from(mark);
        ASSERT_GE(calls.size(), 2u);
        // Only the first two calls are compared, as the interruption may cause more of its own,
        // such as those for the track. The tone's stop and the user's volume must come before
        // them.
        EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), (Calls{"stop", "volume"}));
        EXPECT_EQ(rig.dac->volumes_set.back(), -12.0f);
    } else {
        EXPECT_EQ(rig.dac->count("stop"), 0u);
    }
    // The finished check stays until closed or opened anew; Play no longer sounds it.
    const auto starts = rig.dac->starts.size();
    rig.check(Code::Play);
    EXPECT_EQ(rig.stage(), (StageBytes{6, 2}));
    EXPECT_EQ(rig.dac->starts.size(), starts);
}

TEST(CheckInterrupted, TheTrackThatInterruptedPlays) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.sound();
    auto reply = rig.load_and_play("http://127.0.0.1/a");
    EXPECT_EQ(rig.stage(), (StageBytes{6, 2}));
    EXPECT_EQ(rig.status().state, transport::TransportState::Transitioning);
    rig.opened.at(0).info({44100, true, 16});
    rig.opened.at(0).audio(Bytes(44100 * 8, 1));
    rig.tick();
    // The player's request is answered only once the track's audio is there and the output runs,
    // not when the check gives way.
    EXPECT_EQ(Rig::answer(reply), session::ActResult{});
    EXPECT_EQ(rig.dac->starts.back().rate, 44100u);
}

TEST(CheckInterrupted, TheOutputNotStarting) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.dac->start_fails = OutputError(OutputError::Kind::InUse);
    rig.check(Code::Play);
    EXPECT_EQ(rig.stage(), (StageBytes{6, 2}));
    // The volume is lowered after the start, so a failed start leaves it untouched and there is
    // nothing to put back.
    EXPECT_EQ(rig.dac->count("volume"), 0u);
}

// The same model with another set-up (here a clock rate more) keeps the check going.
TEST(CheckInterrupted, TheSameModelChangedGoesOn) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.sound();
    rig.dac->caps = typical_dac({44100, 48000, 88200});
    rig.runner->refresh();
    EXPECT_EQ(rig.stage(), (StageBytes{0, 0}));
    EXPECT_TRUE(rig.tone_began());
}

// ---- Close, at every stage

struct Closing {
    const char* name;
    std::function<void(CheckRig&)> reach;
    // Decides whether Close has anything to hand back. At Answer and Accepted the tone already
    // stopped and restored the volume, so Close must make no further calls.
    bool tone;  // the tone (or the wait before it) is playing
};

class CheckClose : public ::testing::TestWithParam<Closing> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckClose,
    ::testing::Values(Closing{"Ready", [](CheckRig&) {}, false},
                      Closing{"SoundingBeforeTheTone", [](CheckRig& rig) { rig.check(Code::Play); }, true},
                      Closing{"Sounding", [](CheckRig& rig) { rig.sound(); }, true},
                      Closing{"Answer",
                              [](CheckRig& rig) {
                                  rig.sound();
                                  rig.check(Code::Stop);
                              },
                              false},
                      Closing{"Accepted",
                              [](CheckRig& rig) {
                                  rig.sound();
                                  rig.check(Code::Clean);
                              },
                              false},
                      Closing{"Ended",
                              [](CheckRig& rig) {
                                  rig.dac->caps.reset();
                                  rig.runner->refresh();
                              },
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CheckClose, RemovesTheCheckAndHandsTheDacBack) {
    CheckRig rig;
    rig.check(Code::Open);
    GetParam().reach(rig);
    ASSERT_TRUE(rig.published());
    const auto mark = rig.dac->calls.size();
    rig.check(Code::Close);
    EXPECT_FALSE(rig.published());
    EXPECT_FALSE(rig.runner->checker());
    EXPECT_FALSE(rig.runner->ticking());
    const Calls handed_back = GetParam().tone ? Calls{"stop", "volume"} : Calls{};
    EXPECT_EQ(rig.calls_from(mark), handed_back);
}

// ---- Open

TEST(CheckOpen, OnlyWithNothingPlayingAndADacToCheck) {
    {
        CheckRig rig;
        auto reply = rig.play_whole(44100);
        rig.check(Code::Open);
        EXPECT_FALSE(rig.published()) << "while a track plays";
        auto stop = rig.act(transport::Stop{});
        rig.check(Code::Open);
        EXPECT_EQ(rig.stage(), (StageBytes{2, 0})) << "once it stopped";
    }
    {
        CheckRig rig;
        auto reply = rig.load_and_play("http://127.0.0.1/a");
        rig.check(Code::Open);
        EXPECT_FALSE(rig.published()) << "while a track starts";
    }
    // No DAC at all, one without DSD, the built-in output, and one whose rates lack 88200, so that
    // not even DSD64 can play.
    for (auto caps : {std::optional<uac2::caps::Capabilities>{}, std::optional{testing::pcm_only_dac(model, {44100, 88200})},
                      std::optional{built_in()}, std::optional{typical_dac({44100, 48000})}}) {
        CheckRig rig(caps);
        rig.check(Code::Open);
        EXPECT_FALSE(rig.published());
    }
}

// Open during a check changes nothing: after the first Noise the stage stays 2 with detail 1 and
// the result is kept. After the second Noise the check is over, and Open begins a new one without
// results.
TEST(CheckOpen, KeepsARunningCheckAndReplacesAFinishedOne) {
    CheckRig rig;
    rig.check(Code::Open);
    rig.sound();
    rig.check(Code::Noise);
    rig.check(Code::Open);
    EXPECT_EQ(rig.stage(), (StageBytes{2, 1}));
    EXPECT_EQ(rig.results().size(), 1u);
    rig.sound();
    rig.check(Code::Noise);
    ASSERT_EQ(rig.stage(), (StageBytes{6, 0}));
    rig.check(Code::Open);
    EXPECT_EQ(rig.stage(), (StageBytes{2, 0}));
    EXPECT_TRUE(rig.results().empty());
    rig.check(Code::Play);
    EXPECT_EQ(rig.dac->starts.back().wire, Wire{DsdU32Be{}}) << "the first order again";
}

TEST(CheckOpen, TheToneTakesTheHighestNativeDsdRate) {
    CheckRig rig(typical_dac({44100, 88200, 176400, 352800, 705600}));
    rig.check(Code::Open);
    rig.check(Code::Play);
    ASSERT_EQ(rig.dac->starts.size(), 1u);
    // 352,800 words of 32 bits make 11,289,600 bits a second, four times DSD64. The DAC also has
    // 705,600, which the tone leaves out.
    EXPECT_EQ(rig.dac->starts[0].rate, 352800u);  // DSD256, not DSD512
}

// ---- The confirmed list

TEST(CheckConfirmed, NoiseOnAConfirmedOrderForgetsIt) {
    // Starts with the big-endian order already confirmed, so DSD is on offer before the check and
    // must vanish with the entry after Noise, without waiting for the check to end.
    CheckRig rig(typical_dac({44100, 88200}), testing::confirmed_be());
    ASSERT_TRUE(offers_dsd(rig.runner->formats().peek()));
    rig.check(Code::Open);
    rig.sound();
    EXPECT_EQ(rig.dac->starts.back().wire, Wire{DsdU32Be{}});
    rig.check(Code::Noise);
    EXPECT_TRUE(rig.confirmed().entries().empty());
    EXPECT_FALSE(offers_dsd(rig.runner->formats().peek()));
    EXPECT_EQ(rig.stage(), (StageBytes{2, 1}));
}

TEST(CheckConfirmed, CleanMovesTheModelToTheEndWithItsOrder) {
    // The checked model stands first in the list. Noise removes its entry and Clean adds a new one
    // at the end with the other order, while the other model's entry keeps its place and its
    // order.
    auto list = uac2::confirmed::Confirmed::parse("1234:abcd:0001:be 1111:2222:0003:le");
    CheckRig rig(typical_dac({44100, 88200}), list);
    rig.check(Code::Open);
    rig.sound();
    rig.check(Code::Noise);
    rig.sound();
    rig.check(Code::Clean);
    EXPECT_EQ(rig.confirmed().text(), "1111:2222:0003:le 1234:abcd:0001:le");
}

// ---- Publishing

TEST(CheckPublished, TheDetailByteCountsOnlyWhereItMeansSomething) {
    const Results one = {{DsdU32Be{}, 1}};
    // Each check is written as its results, its stage pair and, where given, whether it is still
    // settling.
    const struct {
        Check a, b;
        // Equal values are those that differ at most in a detail byte without meaning, as at
        // stages 4 and 5. At 0, 2 and 6 the detail makes a difference.
        bool equal;
    } cases[] = {
        {{{}, {0, 1}}, {{}, {0, 1}}, true},
        {{{}, {0, 1}}, {{}, {0, 2}}, false},
        {{{}, {0, 1}}, {{}, {1, 1}}, false},  // a replay no louder is another value
        {{{}, {2, 0}}, {{}, {2, 1}}, false},
        {{{}, {4, 0}}, {{}, {4, 1}}, true},
        {{{}, {5, 0}}, {{}, {5, 7}}, true},
        {{{}, {6, 1}}, {{}, {6, 2}}, false},
        {{one, {4, 0}}, {{}, {4, 0}}, false},
        {{one, {4, 0}}, {{{DsdU32Le{}, 1}}, {4, 0}}, false},
        {{{}, {0, 0}, true}, {{}, {0, 0}}, false},  // the tone began
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << int(c.a.stage[0]) << "/" << int(c.a.stage[1]);
}

}  // namespace
}  // namespace app_core::check
