/*
 * Exercises DacOutput against a simulated DAC: knowing it, taking it from the system, playing,
 * pausing, giving it back and setting its volume. A test plugs in a DAC, and start() asks for its
 * capabilities, picks a setting and passes the reading end of a new ring to the output, while the
 * test writes audio through the producer. Results are read from the log lines, the output's
 * report, the bus's record of volume requests and the simulated DAC itself. All of them share one
 * virtual clock, so a test must let time pass before it looks for later effects. Tests that take
 * the DAC call SKIP_UNLESS_ROOT first.
 */
#include "helper/player/dac_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "rig.hpp"  // usb-engine's test helpers: SKIP_UNLESS_ROOT
#include "timed_bus.hpp"
#include "usb_engine/sim/dac.hpp"

namespace helper::player {
namespace {

using namespace std::chrono_literals;
using helper_link::OutputError;
using std::chrono::nanoseconds;
using testing::VolumeSet;
namespace sim = usb_engine::sim;

// Whole decibels in the DAC's unit of 1/256 dB: db(-20) is -5120. The signed 16-bit result has
// room for -128 to 127 dB.
constexpr std::int16_t db(int value) { return static_cast<std::int16_t>(value * 256); }

sim::DacConfig at_volume(int decibels) {
    sim::DacConfig config;
    config.feature_unit->initial = db(decibels);
    return config;
}

// One simulated DAC in virtual time and the output on it, logging through the system log's
// test sink. The test thread is no member of the clock unless it holds one: then time
// stands still until it waits on the clock.
class Output : public ::testing::Test {
protected:
    // Must come first in a test, since the other helpers use `dac` and `output` unchecked.
    void plug(sim::DacConfig config = {}) {
        dac = bus.sim().add(std::move(config));
        output.emplace(bus, system::log, usb_engine::stream::Priority::normal);
    }

    // As the run loop's Start: the DAC's capabilities, the setting, a new ring.
    std::expected<void, OutputError> start(std::uint32_t rate = 44100) {
        // Asking for the capabilities is what makes the DAC known to the output; start_with alone
        // fails with NoDac even when a DAC is plugged in.
        auto capabilities = output->capabilities();
        if (!capabilities) return std::unexpected(OutputError(OutputError::Kind::NoDac));
        const auto& setting = capabilities->output().settings.front();
        auto choice = capabilities->find(setting.interface, setting.alternate, rate);
        if (!choice) return std::unexpected(OutputError::with_message("no such setting"));
        auto ring = audio_ring::in_process(1 << 18).value();
        // The test keeps the writing end. A second start replaces it, so audio written afterwards
        // goes to the new ring.
        producer.emplace(std::move(ring.first));
        auto started = output->start_with(*choice, std::move(ring.second));
        bus.forget_sets();  // the take's own
        return started;
    }

    void pass(nanoseconds duration) { clock.sleep_for(duration); }

    // As the run loop's tick: a second, then the capabilities.
    void ticks(int seconds) {
        // The capabilities call does more than read: it notices an unplugged DAC and gives a
        // stopped one back when its minute is over. Passing time alone shows neither.
        for (int i = 0; i < seconds; ++i) {
            pass(1s);
            (void)output->capabilities();
        }
    }

    // Lets the stream run until it has ended by itself; its error.
    std::optional<OutputError> until_the_stream_fails() {
        // Polls for up to 20 s of the clock's time (200 times 100 ms). frames_played gives a count
        // while there is no error and the stream's error once it has ended.
        for (int i = 0; i < 200; ++i) {
            auto frames = output->frames_played();
            if (!frames) return frames.error();
            pass(100ms);
        }
        // Still playing after 20 s; callers assert on the result, so this fails their test.
        return std::nullopt;
    }

    // The lines logged, without the system log's prefix.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Cuts the prefix off by length without comparing it. A line shorter than the prefix would
        // make substr throw.
        for (const auto& line : log_lines.lines()) out.push_back(line.substr(std::string_view("Tessaline: ").size()));
        return out;
    }
    // Counts whole lines only, so a line with changing figures, such as "Stopped after ...", has
    // to be matched with starts_with instead.
    long count(const std::string& line) const { return std::ranges::count(lines(), line); }

    // Sets the DAC's volume as the system would, behind the output's back.
    void system_sets_volume(int decibels) {
        // The request goes straight to the simulated device, so the output learns of the new
        // volume only by reading it. A failed ASSERT here leaves this helper, not the test that
        // called it.
        auto devices = bus.sim().devices();
        ASSERT_TRUE(devices && !devices->empty());
        const std::uint16_t value = static_cast<std::uint16_t>(db(decibels));
        // Low byte first, as USB sends it: -10 dB is -2560 or 0xF600, sent as 0x00, 0xF6.
        const std::vector<std::uint8_t> data = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
        ASSERT_TRUE(devices->front()->control_out({.request_type = 0x21, .request = 0x01, .value = 0x0200, .index = 0x0200},
                                                  data, {}));
    }
    // Reads the simulated DAC directly, so it works even when the DAC refuses volume reads over
    // the bus. No reading counts as 0, which looks the same as 0 dB.
    std::int16_t dac_volume() const { return dac->volume(0).value_or(0); }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // output goes while its bus and clock still exist, and the lines it logs on its way out still
    // reach this sink.
    testing::LogLines log_lines;
    sim::Clock clock{sim::Time::virtual_time};
    testing::TimedBus bus{clock};
    std::shared_ptr<sim::Dac> dac;
    std::optional<audio_ring::Producer> producer;
    // Optional so that plug() can build it after the DAC is added and a test can destroy it early.
    std::optional<DacOutput> output;
};

std::string text_of(const OutputError& error) { return std::string(text(error)); }

// ---- knowing the DAC ----------------------------------------------------------------------

TEST_F(Output, KnowsTheDacTheSystemOwnsAndAnnouncesItsLimitsOnce) {
    plug();
    // Before any stream the count is 0 and not an error, so a caller can poll it at any time.
    EXPECT_EQ(output->frames_played(), 0u);
    auto capabilities = output->capabilities();
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->id(), (uac2::caps::DeviceId{0x1209, 0x7a51, 0x0100}));
    (void)output->capabilities();
    // Two capabilities calls gave this one line: the limits are announced when the DAC becomes
    // known, not on each tick.
    EXPECT_EQ(lines(), std::vector<std::string>{"Simulated DAC: set your player's maximum to " + capabilities->limits() + "."});

    auto info = output->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Simulated DAC");
    EXPECT_EQ(info->vendor_id, 0x1209);
    EXPECT_EQ(info->descriptor, sim::DacConfig{}.descriptor);
    EXPECT_EQ(info->rates, capabilities->clock_rates());
    EXPECT_EQ(output->volume_db(), -20.0f);
    EXPECT_EQ(output->volume_range(), (helper_link::message::VolumeRange{-127.0f, 0.0f}));
    EXPECT_EQ(output->report(), helper_link::message::Report{});

    // Once the DAC is gone the getters answer nullopt instead of the last known values.
    dac->unplug();
    EXPECT_EQ(output->capabilities(), std::nullopt);
    EXPECT_EQ(output->info(), std::nullopt);
    EXPECT_EQ(output->volume_db(), std::nullopt);
}

// The DAC is present but has no playable rate, so it is treated as no DAC. The two further ticks
// check that the reason isn't logged again.
TEST_F(Output, RefusesADacWhoseClockOffersNoRateAndSaysWhyOnce) {
    sim::DacConfig config;
    config.rates = {8000, 32000};
    plug(config);
    EXPECT_EQ(output->capabilities(), std::nullopt);
    ticks(2);
    EXPECT_EQ(output->info(), std::nullopt);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "Simulated DAC can't be used: the DAC's clock offers no sample rate that can be played."});
}

// A DAC is plugged in here, but capabilities() was never called, so the output doesn't know it
// yet.
TEST_F(Output, StartWithoutAKnownDacIsNoDac) {
    plug();
    auto ring = audio_ring::in_process(1 << 16).value();
    auto started = output->start_with(uac2::caps::Choice{}, std::move(ring.second));
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "no DAC is connected");
}

// ---- taking and starting ----------------------------------------------------------------

struct TakeCase {
    const char* label;
    std::int16_t comes_back_at;  // and keeps, whatever it is told; it was at -20 dB
    bool taken;
};

class Take : public Output, public ::testing::WithParamInterface<TakeCase> {};

// The DAC comes back from the take at another volume and ignores attempts to change it. A small
// rise is accepted; with a larger one the start waits at least 5 s, then fails and lets go of the
// DAC.
TEST_P(Take, KeepsTheVolumeOrRefusesAfterFiveSeconds) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.volume_on_capture = sim::VolumeOnCapture{GetParam().comes_back_at, true};
    plug(config);
    (void)output->capabilities();
    const auto began = clock.now();
    auto started = start();
    EXPECT_EQ(count("Taking Simulated DAC from the system."), 1);
    if (GetParam().taken) {
        ASSERT_TRUE(started) << text_of(started.error());
        EXPECT_EQ(lines().back(), "Playing 44100 Hz on setting 1.");
        EXPECT_TRUE(output->report().held);
        EXPECT_TRUE(output->report().streaming);
        return;
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "the DAC didn't keep its volume, so nothing is played");
    EXPECT_GE(clock.now() - began, 5s);
    EXPECT_FALSE(output->report().held);
    // The report says "not held" at once, but the system is given a moment to own the DAC again
    // before that is checked.
    pass(200ms);
    EXPECT_EQ(dac->owner(), sim::Owner::system);
}

// From -20 dB, -19 dB is a rise of 256 units and is kept. Another 26 units (about 0.1 dB) make it
// 282, which is refused, so the limit lies between the two.
INSTANTIATE_TEST_SUITE_P(Output, Take,
                         ::testing::Values(TakeCase{"one_db_up_is_kept", db(-19), true},
                                           TakeCase{"a_tenth_more_is_refused", db(-19) + 26, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Unlike a volume that wasn't kept, a refused rate doesn't return the DAC at once. It stays held
// with the full 60 s left, so another start needs no new take.
TEST_F(Output, RefusedRateKeepsTheDacForItsMinute) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.confirm = sim::Confirm::never;
    plug(config);
    auto started = start(48000);
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "the DAC refused the sample rate");
    EXPECT_EQ(count("Playing 48000 Hz on setting 1."), 0);
    const auto report = output->report();
    EXPECT_TRUE(report.held);
    EXPECT_FALSE(report.streaming);
    EXPECT_EQ(report.seconds, 60u);
}

TEST_F(Output, MuteWishHoldsAcrossTheStart) {
    SKIP_UNLESS_ROOT();
    plug();
    // Nothing plays yet, so the wish has to be remembered and applied by the start. Once
    // streaming, a change reaches the DAC before set_mute returns.
    output->set_mute(true);
    ASSERT_TRUE(start());
    EXPECT_TRUE(dac->muted());
    output->set_mute(false);
    EXPECT_FALSE(dac->muted());
}

// ---- stopping, pausing, resuming ------------------------------------------------------------

TEST_F(Output, PauseKeepsTheRingForResumeAndStopDropsIt) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    const std::vector<std::uint8_t> audio(4 * 44100 / 2, 0x11);  // half a second of 16-bit stereo
    ASSERT_EQ(producer->write(audio), audio.size());
    // Longer than the audio lasts: the silence after it counts neither as frames played nor as
    // underruns, as the line below the pause shows.
    pass(2s);
    output->pause();
    EXPECT_TRUE(lines().back().starts_with("Stopped after 22050 frames: 0 gaps, 0 underruns, 0 bad packets, lowest queue "))
        << lines().back();
    EXPECT_EQ(output->frames_played(), 22050u);

    // Written while paused: the ring stays open to the producer, and resume plays what it finds
    // there.
    ASSERT_EQ(producer->write(audio), audio.size());
    ASSERT_TRUE(output->resume());
    // Two "Playing" lines but one "Taking": the DAC stayed held through the pause.
    EXPECT_EQ(count("Playing 44100 Hz on setting 1."), 2);
    EXPECT_EQ(count("Taking Simulated DAC from the system."), 1);
    pass(2s);  // a second of silence, then the rest of the same ring
    // The count goes on across a pause: 22050 frames before it and 22050 after.
    EXPECT_EQ(output->frames_played(), 44100u);

    output->stop();
    // stop() dropped the ring, so there is nothing to resume. The error is the same as for a
    // missing DAC, and the frame count stays readable.
    auto resumed = output->resume();
    ASSERT_FALSE(resumed);
    EXPECT_EQ(text_of(resumed.error()), "no DAC is connected");
    EXPECT_EQ(output->frames_played(), 44100u);
}

// Mend: resuming a stream that plays is no failure and leaves it playing.
TEST_F(Output, ResumeOfAPlayingStreamChangesNothing) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    pass(1s);
    const auto before = lines();
    EXPECT_TRUE(output->resume());
    EXPECT_EQ(lines(), before);
    EXPECT_TRUE(output->report().streaming);
    const auto frames = output->frames_played();
    ASSERT_TRUE(frames);
    // 4410 frames of 4 bytes, a tenth of a second at 44100 Hz. Hearing them counted shows that the
    // stream still reads the ring this producer writes to.
    const std::vector<std::uint8_t> audio(4 * 4410, 0x22);
    ASSERT_EQ(producer->write(audio), audio.size());
    pass(1s);
    EXPECT_EQ(output->frames_played(), *frames + 4410);
}

// Mend: a stream that never filled its queue has no lowest level to log or report.
TEST_F(Output, HaltOfAStreamThatNeverMeasuredItsQueue) {
    SKIP_UNLESS_ROOT();
    plug();
    // The failing submits don't fail start() itself; the error shows up later, through
    // frames_played.
    dac->fail_submits(1000);
    ASSERT_TRUE(start());
    auto failed = until_the_stream_fails();
    ASSERT_TRUE(failed);
    EXPECT_EQ(text_of(*failed), "this computer was too busy to send audio on time");
    const auto report = output->report();
    EXPECT_FALSE(report.streaming);
    // The report has no way to say "not measured" and gives 0; the log line spells it out.
    EXPECT_EQ(report.lowest_queue_ms, 0u);
    // stop() still has work after a stream has ended by itself: it logs the closing figures and
    // then the reason.
    output->stop();
    const auto logged = lines();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2], "Stopped after 0 frames: 1 gaps, 0 underruns, 0 bad packets, lowest queue not measured");
    EXPECT_EQ(logged.back(), "The stream ended by itself: this computer was too busy to send audio on time");
}

// ---- the minute after a stop --------------------------------------------------------------

TEST_F(Output, GivesTheDacBackSixtySecondsAfterTheStop) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    pass(1s);
    output->stop();
    const auto stopped = clock.now();
    pass(400ms);
    // 59.6 s are left and shown as 60; further down 0.5 s are left and shown as 1.
    EXPECT_EQ(output->report().seconds, 60u);

    // Waits are worked out from the moment of the stop, so time used by the calls in between
    // doesn't shift the deadline.
    pass(stopped + 59500ms - clock.now());
    EXPECT_TRUE(output->capabilities());
    EXPECT_TRUE(output->report().held);
    EXPECT_EQ(output->report().seconds, 1u);
    EXPECT_EQ(count("Returned the DAC to the system."), 0);

    pass(stopped + 60s - clock.now());
    (void)output->capabilities();
    EXPECT_EQ(count("Returned the DAC to the system."), 1);
    const auto report = output->report();
    EXPECT_FALSE(report.held);
    // No value rather than 0, since no countdown is running once the DAC is back.
    EXPECT_EQ(report.seconds, std::nullopt);
    pass(200ms);
    EXPECT_EQ(dac->owner(), sim::Owner::system);
}

TEST_F(Output, StartWithinTheMinuteKeepsTheDacAndAfterItTakesItAgain) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    output->stop();
    // One second short of the minute. The start that follows ends the countdown, and the next stop
    // begins a new one, hence 61 more ticks below.
    ticks(59);
    ASSERT_TRUE(start());
    EXPECT_EQ(count("Taking Simulated DAC from the system."), 1);
    output->stop();
    ticks(61);
    EXPECT_EQ(count("Returned the DAC to the system."), 1);
    ASSERT_TRUE(start());
    EXPECT_EQ(count("Taking Simulated DAC from the system."), 2);
}

// ---- unplugging and listing --------------------------------------------------------------

TEST_F(Output, UnpluggedWhileStreaming) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    pass(1500ms);
    dac->unplug();
    auto failed = until_the_stream_fails();
    ASSERT_TRUE(failed);
    EXPECT_EQ(text_of(*failed), "the DAC was unplugged");
    std::vector<std::uint8_t> wire;
    helper_link::message::Reply{helper_link::message::Reply::Failed{failed->to_failure()}}.encode(wire);
    // Pins the encoded form of this failure, which the other end of the link has to understand.
    EXPECT_EQ(wire, (std::vector<std::uint8_t>{0x07, 0x04}));
    EXPECT_FALSE(output->report().streaming);
    // The stream's failure doesn't release the DAC. It counts as held until the next capabilities
    // call finds it missing, logs that and drops it.
    EXPECT_TRUE(output->report().held);

    EXPECT_EQ(output->capabilities(), std::nullopt);
    EXPECT_EQ(lines().back(), "The DAC was unplugged.");
    EXPECT_FALSE(output->report().held);

    output->stop();
    const auto logged = lines();
    ASSERT_GE(logged.size(), 3u);
    // The unplugging was logged by the capabilities call, the two lines after it by stop().
    EXPECT_EQ(logged[logged.size() - 3], "The DAC was unplugged.");
    EXPECT_TRUE(logged[logged.size() - 2].starts_with("Stopped after ")) << logged[logged.size() - 2];
    EXPECT_EQ(logged.back(), "The stream ended by itself: the DAC was unplugged");
    // An unplugged DAC is forgotten, not returned, so no such line may appear.
    EXPECT_EQ(count("Returned the DAC to the system."), 0);
}

// Mend: a listing that fails says nothing about the DAC; the stream plays on.
TEST_F(Output, FailedListingWhileStreamingStopsNothing) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    pass(1s);
    bus.sim().fail_search(usb_engine::host::Status::io);
    // A failed listing isn't an empty one: the known DAC is kept and its capabilities are still
    // answered.
    EXPECT_TRUE(output->capabilities());
    EXPECT_EQ(count("The DAC was unplugged."), 0);
    const auto frames = output->frames_played();
    ASSERT_TRUE(frames);
    const std::vector<std::uint8_t> audio(4 * 4410, 0x33);
    ASSERT_EQ(producer->write(audio), audio.size());
    pass(1s);
    EXPECT_TRUE(output->report().held);
    EXPECT_TRUE(output->report().streaming);
    EXPECT_EQ(output->frames_played(), *frames + 4410);

    bus.sim().fail_search(std::nullopt);
    EXPECT_TRUE(output->capabilities());
    EXPECT_EQ(dac->owner(), sim::Owner::captured);
}

// ---- volume --------------------------------------------------------------------------------

// A rise while streaming goes in 25 steps 20 ms apart; volume_db shows the target for 1 s.
TEST_F(Output, RiseWhileStreamingIsARamp) {
    SKIP_UNLESS_ROOT();
    plug(at_volume(-40));
    ASSERT_TRUE(start());
    {
        // Holding a member stops time between the calls, so 990 ms and 1 s after the request are
        // exact moments. Without it the clock could run on while the test checks.
        sim::Clock::Member still(clock);
        const auto asked = clock.now();
        output->set_volume_db(-20.0f);
        EXPECT_EQ(output->volume_db(), -20.0f);
        ASSERT_TRUE(bus.wait_for_sets(1));  // the first step comes at once
        pass(990ms);
        EXPECT_EQ(output->volume_db(), -20.0f);
        // The last of the 25 steps comes 24 times 20 ms, or 480 ms, after the first, so the ramp
        // is long over by now.
        pass(asked + 1s - clock.now());
        EXPECT_EQ(dac_volume(), db(-20));
        EXPECT_EQ(output->volume_db(), -20.0f);  // now the DAC's reading
    }
    const auto sets = bus.volume_sets();
    ASSERT_EQ(sets.size(), 25u);
    // From -10240 to -5120 is 5120 units; a 25th of that is 204.8, so the first step lands at
    // -10035.
    EXPECT_EQ(sets.front().value, -10035);  // -39.2 dB
    EXPECT_EQ(sets.back().value, db(-20));
    for (std::size_t i = 1; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].at - sets[i - 1].at, 20ms) << i;
        EXPECT_GT(sets[i].value, sets[i - 1].value) << i;
    }
}

// A fall is one request; volume_db shows the target for 1 s, then the DAC's own reading.
TEST_F(Output, FallWhileStreamingIsOneRequest) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    {
        sim::Clock::Member still(clock);
        const auto asked = clock.now();
        output->set_volume_db(-40.3f);
        ASSERT_TRUE(bus.wait_for_sets(1));
        // -40.3 times 256 is -10316.8, cut to -10316. That reads back as -40.296875 dB, which is
        // how the checks below tell the target from the DAC's reading.
        EXPECT_EQ(dac_volume(), -10316);  // -40.3 dB in the DAC's 1/256 dB
        pass(999ms);
        EXPECT_EQ(output->volume_db(), -40.3f);
        pass(asked + 1s - clock.now());
        EXPECT_EQ(output->volume_db(), -10316 / 256.0f);
    }
    // Time for a second request to show up, if there were one.
    pass(1s);
    EXPECT_EQ(bus.volume_sets().size(), 1u);
}

TEST_F(Output, ALaterChangeEndsTheRamp) {
    SKIP_UNLESS_ROOT();
    plug(at_volume(-60));
    ASSERT_TRUE(start());
    output->set_volume_db(0.0f);
    // Three of the 25 steps from -60 to 0 dB bring it to about -52.8 dB, so the first ramp is well
    // under way but far from done.
    ASSERT_TRUE(bus.wait_for_sets(3));
    output->set_volume_db(-30.0f);  // the rise's thread has ended when this returns
    // The new ramp's thread follows the clock from its first request on.
    ASSERT_TRUE(bus.wait_for_sets(bus.volume_sets().size() + 1));
    // Longer than a whole ramp, so the last request recorded is the final one.
    pass(1s);
    const auto sets = bus.volume_sets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back().value, db(-30));
    EXPECT_EQ(dac_volume(), db(-30));
    // Only the rise's steps came before it, none after.
    for (std::size_t i = 1; i + 1 < sets.size(); ++i) EXPECT_GT(sets[i].value, sets[i - 1].value) << i;
}

// A DAC whose volume can't be read while it streams still gets the change, in one request.
TEST_F(Output, AChangeWhileStreamingIsSetWhenTheVolumeCantBeRead) {
    // Without a reading there is no level to start a ramp from, so even this rise of 30 dB goes
    // out in one step.
    SKIP_UNLESS_ROOT();
    plug(at_volume(-60));
    ASSERT_TRUE(start());
    dac->refuse({.request_type = 0xA1, .request = 0x01, .selector = 0x02});  // GET CUR volume
    output->set_volume_db(-30.0f);
    ASSERT_TRUE(bus.wait_for_sets(1));
    EXPECT_EQ(dac_volume(), db(-30));
    pass(1s);
    EXPECT_EQ(bus.volume_sets().size(), 1u);
}

struct RangeCase {
    const char* label;
    bool streaming;
};

class LowestVolume : public Output, public ::testing::WithParamInterface<RangeCase> {};

// -200 dB would be -51200 units, too low for 16 bits, yet what arrives is the DAC's own minimum,
// in one request whether it is idle or streaming.
TEST_P(LowestVolume, IsWhereARequestBelowItEnds) {
    sim::DacConfig config;
    config.feature_unit->min = -32640;  // -127.5 dB
    plug(config);
    // Needed for the idle case, which never calls start() and would otherwise have no known DAC.
    ASSERT_TRUE(output->capabilities());
    if (GetParam().streaming) {
        SKIP_UNLESS_ROOT();
        ASSERT_TRUE(start());
    }
    EXPECT_EQ(output->volume_range(), (helper_link::message::VolumeRange{-127.5f, 0.0f}));
    output->set_volume_db(-200.0f);
    ASSERT_TRUE(bus.wait_for_sets(1));
    pass(1s);
    EXPECT_EQ(bus.volume_sets().size(), 1u);
    EXPECT_EQ(bus.volume_sets().front().value, -32640);
    EXPECT_EQ(dac_volume(), -32640);
}

INSTANTIATE_TEST_SUITE_P(Output, LowestVolume,
                         ::testing::Values(RangeCase{"idle", false}, RangeCase{"streaming", true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ComeBackCase {
    const char* label;
    int system_sets;  // dB, after the DAC went back at -30 dB
    int within_window;  // the DAC's volume after the next tick
};

class ComesBack : public Output, public ::testing::WithParamInterface<ComeBackCase> {};

// The volume it was given back with is only lowered to, never raised to.
TEST_P(ComesBack, NeverLouderThanItWent) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    output->stop();
    // The DAC is stopped but still held; this is the volume it goes back with.
    output->set_volume_db(-30.0f);
    output->give_back();
    EXPECT_EQ(lines().back(), "Returned the DAC to the system.");
    pass(200ms);
    system_sets_volume(GetParam().system_sets);
    // The comparison happens in the tick: -10 dB is louder than -30 and is lowered, -50 dB is
    // quieter and left alone.
    ticks(1);
    EXPECT_EQ(dac_volume(), db(GetParam().within_window));

    ticks(5);  // past the window the saved volume is forgotten
    system_sets_volume(-10);
    // Just as loud as in the first case, but more than 5 s after the return, so the system's
    // choice stands.
    ticks(1);
    EXPECT_EQ(dac_volume(), db(-10));
}

INSTANTIATE_TEST_SUITE_P(Output, ComesBack,
                         ::testing::Values(ComeBackCase{"louder_is_set_back", -10, -30},
                                           ComeBackCase{"quieter_stays", -50, -50}),
                         [](const auto& info) { return std::string(info.param.label); });

struct PendingCase {
    const char* label;
    nanoseconds asked_after;  // the give-back
    int taken_at;             // dB; the system set -10 dB after the request
};

class Pending : public Output, public ::testing::WithParamInterface<PendingCase> {};

// Asked for while the DAC is on its way back, a volume also holds for the next take.
TEST_P(Pending, VolumeAskedForJustAfterAGiveBack) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    output->stop();
    output->give_back();
    const auto given_back = clock.now();
    while (clock.now() + 1s <= given_back + GetParam().asked_after) ticks(1);
    // The loop above ticks whole seconds as the run loop would; this passes whatever is left to
    // the exact moment.
    pass(given_back + GetParam().asked_after - clock.now());
    output->set_volume_db(-25.0f);
    EXPECT_EQ(dac_volume(), db(-25));  // on the idle DAC at once
    system_sets_volume(-10);
    ASSERT_TRUE(start());
    // Asked for 3 s after the return, the -25 dB is still remembered and wins over the system's
    // -10 dB. Asked for after 6 s, it was only set on the idle DAC, so the take finds -10 dB and
    // keeps it.
    EXPECT_EQ(dac_volume(), db(GetParam().taken_at));
}

INSTANTIATE_TEST_SUITE_P(Output, Pending,
                         ::testing::Values(PendingCase{"after_3s_also_when_taken", 3s, -25},
                                           PendingCase{"after_6s_idle_only", 6s, -10}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Output, DroppedWhileStreamingStopsAndGivesBack) {
    SKIP_UNLESS_ROOT();
    plug();
    ASSERT_TRUE(start());
    pass(1s);
    // Destroying the output ends the stream first and then returns the DAC, as the order of the
    // two log lines shows.
    output.reset();
    const auto logged = lines();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_TRUE(logged[logged.size() - 2].starts_with("Stopped after ")) << logged[logged.size() - 2];
    EXPECT_EQ(logged.back(), "Returned the DAC to the system.");
    pass(200ms);
    EXPECT_EQ(dac->owner(), sim::Owner::system);
}

}  // namespace
}  // namespace helper::player
