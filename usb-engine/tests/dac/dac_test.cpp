/*
 * Drives listing, inspecting, taking, starting and recovering against a simulated USB bus, and
 * checks both what the caller gets back and what state the simulated DAC is left in. A test shapes
 * a `sim::DacConfig`, builds a `Rig` from it, calls the engine and then reads owner, volume, mute,
 * rate or alternate setting from `rig.dac`. Time is read and advanced through `rig.clock`, so
 * waits can be checked to the millisecond. Give-backs finish only after that clock has moved on,
 * which is why a sleep comes before the checks that the system owns the DAC again. The tests that
 * take a DAC skip without root, except the one about the missing rights.
 */
#include "usb_engine/dac/dac.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../rig.hpp"
#include "../stuck_host.hpp"
#include "uac2/testing/builder.hpp"

namespace usb_engine::dac {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::StuckHost;
using Kind = UsbError::Kind;

// The typical DAC's descriptors with the feature unit left out, for the case where the descriptors
// announce no volume or mute at all.
std::vector<std::uint8_t> without_feature_unit() {
    auto dac = uac2::testing::typical();
    dac.feature_unit.reset();
    return uac2::testing::configuration(dac);
}

// Runs `body` with the effective user id of nobody, when we are root to begin with.
template <class Body>
void as_nobody(Body body) {
    // Only the effective id changes. The real id stays root, which is what allows the switch back
    // afterwards.
    if (geteuid() == 0) {
        ASSERT_EQ(seteuid(65534), 0);
        body();
        // A failed ASSERT inside `body` returns from the lambda only, so this line still runs and
        // the tests that follow keep their root rights.
        ASSERT_EQ(seteuid(0), 0);
    } else {
        // Without root there is nothing to drop: the caller already lacks the rights that the test
        // wants absent.
        body();
    }
}

// --- listing ---------------------------------------------------------------------------

struct NameCase {
    const char* label;
    // `nullopt` is a device that reports no product name, kept apart from one that reports an
    // empty string. Both end up with the fallback name.
    std::optional<std::string> product_name;
    std::string shown;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, AreCleanedForDisplay) {
    sim::DacConfig config;
    config.product_name = GetParam().product_name;
    Rig rig(config);
    auto found = list(rig.bus);
    ASSERT_TRUE(found);
    // Checked before `front()`, which is undefined on an empty list.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().name, GetParam().shown);
}

// `times` counts copies of `text`, not bytes: 70 copies of "é" are 70 characters but 140 bytes in
// UTF-8.
std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The limit is 64 characters, not bytes: 80 letters are cut to 64, and 70 two-byte "é" to 64 whole
// ones. Control characters are dropped, the two-byte U+0085 included, and a name with nothing left
// becomes "USB DAC". An invalid byte turns into U+FFFD instead of being dropped. The literals are
// split after some escapes because `\x` takes in every hex digit that follows, so `\x7f` directly
// before "C" would read as one longer escape.
INSTANTIATE_TEST_SUITE_P(
    List, Names,
    ::testing::Values(NameCase{"plain", "Studio DAC", "Studio DAC"}, NameCase{"spaces", "  ", "USB DAC"},
                      NameCase{"empty", "", "USB DAC"}, NameCase{"missing", std::nullopt, "USB DAC"},
                      NameCase{"long", repeat("abcdefghij", 8), repeat("abcdefghij", 6) + "abcd"},
                      NameCase{"long_accents", repeat("é", 70), repeat("é", 64)},
                      NameCase{"controls", "A\x01\tB\x7f" "C\xc2\x85" "D", "ABCD"},
                      NameCase{"only_controls", "\x01\x02", "USB DAC"},
                      NameCase{"broken_utf8", "A\xff" "B", "A\xef\xbf\xbd" "B"}),
    [](const auto& info) { return std::string(info.param.label); });

// Four devices are on the bus and two are listed: the typical DAC and the super speed one. So high
// speed is the least that is accepted, not the only speed, while the full speed DAC and the device
// with no audio descriptors are passed over without an error.
TEST(List, ShowsHighSpeedAudioOutputsOnly) {
    Rig rig;  // the typical DAC at 0x00100000
    sim::DacConfig full_speed;
    full_speed.speed = host::Speed::full;
    full_speed.location = 0x00200000;
    rig.bus.add(full_speed);
    sim::DacConfig not_audio;
    not_audio.descriptor = {9, 2, 9, 0, 0, 1, 0, 0x80, 50};
    not_audio.location = 0x00300000;
    rig.bus.add(not_audio);
    sim::DacConfig second;
    second.location = 0x00400000;
    second.product = 0x1234;
    second.speed = host::Speed::super;
    rig.bus.add(second);

    auto found = list(rig.bus);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].location, 0x00100000u);
    EXPECT_EQ((*found)[0].id, (uac2::caps::DeviceId{0x1209, 0x7a51, 0x0100}));
    // The raw descriptor bytes come through the listing unchanged.
    EXPECT_EQ((*found)[0].descriptor, sim::DacConfig{}.descriptor);
    EXPECT_EQ((*found)[1].location, 0x00400000u);
    EXPECT_EQ((*found)[1].id.product, 0x1234);
}

// A search that fails must not look like an empty bus. This status has no kind of its own, so the
// text shows the bare code.
TEST(List, FailedSearchIsAnError) {
    Rig rig;
    rig.bus.fail_search(host::Status::no_memory);
    auto found = list(rig.bus);
    ASSERT_FALSE(found);
    EXPECT_EQ(text(found.error()), "USB error 0xe00002be");
}

// --- inspecting and the idle DAC's volume ------------------------------------------------

TEST(Inspect, ReadsCapabilitiesAndControls) {
    // The default configuration, whose volume of -20 dB and rate of 44100 other tests in the file
    // count on.
    Rig rig;
    auto idle = Dac::inspect(rig.bus, rig.location);
    ASSERT_TRUE(idle) << text(idle.error());
    const std::vector<std::uint32_t> rates = {44100,  48000,  88200,  96000,  176400, 192000,
                                              352800, 384000, 705600, 768000, 1411200};
    EXPECT_EQ(idle->capabilities().clock_rates(), rates);
    EXPECT_EQ(idle->capabilities().id(), (uac2::caps::DeviceId{0x1209, 0x7a51, 0x0100}));
    EXPECT_EQ(idle->controls(), (Controls{{0}, 0x02, Mute::off, 0}));
    EXPECT_EQ(idle->volume_db(), -20.0f);
    EXPECT_EQ(idle->volume_range(), (uac2::replies::VolumeRange{-127.0f, 0.0f}));
    // Inspecting reads from the DAC without capturing it, so the system's driver keeps it
    // throughout.
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
}

// `descriptor` is what the DAC claims to have and `unit` is what really answers requests. They are
// set separately so that the two can disagree.
struct ControlsCase {
    const char* label;
    std::vector<std::uint8_t> descriptor;
    std::optional<sim::FeatureUnit> unit;
    Controls controls;
};

class Probe : public ::testing::TestWithParam<ControlsCase> {};

TEST_P(Probe, FindsTheChannelsThatAnswer) {
    sim::DacConfig config;
    config.descriptor = GetParam().descriptor;
    config.feature_unit = GetParam().unit;
    Rig rig(config);
    auto idle = Dac::inspect(rig.bus, rig.location);
    ASSERT_TRUE(idle) << text(idle.error());
    EXPECT_EQ(idle->controls(), GetParam().controls);
}

// Fields not named here, such as the volume range, keep the defaults of `sim::FeatureUnit`; a test
// that needs others sets them afterwards.
sim::FeatureUnit unit(std::optional<sim::VolumeChannels> volume, bool mute, bool muted = false) {
    sim::FeatureUnit u;
    u.volume = volume;
    u.mute = mute;
    u.muted = muted;
    return u;
}

// The first member of `Controls` lists the channels that answered: 0 for master, 1 and 2 for
// per-channel volume. In "unit_silent" the descriptors announce a unit but nothing answers, so
// 0x02 stays while the channel list is empty. In "no_unit" a unit would answer but isn't
// announced, so it isn't used and the second member is `nullopt`.
INSTANTIATE_TEST_SUITE_P(
    Inspect, Probe,
    ::testing::Values(
        ControlsCase{"master", sim::DacConfig{}.descriptor, unit(sim::VolumeChannels::master, true, true),
                     {{0}, 0x02, Mute::on, 0}},
        ControlsCase{"per_channel", sim::DacConfig{}.descriptor, unit(sim::VolumeChannels::per_channel, false),
                     {{1, 2}, 0x02, Mute::none, 0}},
        ControlsCase{"unit_silent", sim::DacConfig{}.descriptor, std::nullopt, {{}, 0x02, Mute::none, 0}},
        ControlsCase{"no_unit", without_feature_unit(), unit(sim::VolumeChannels::master, true),
                     {{}, std::nullopt, Mute::none, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Inspect, UnknownOrUnfitDeviceIsNoDac) {
    sim::DacConfig not_audio;
    not_audio.descriptor = {9, 2, 9, 0, 0, 1, 0, 0x80, 50};
    Rig rig(not_audio);
    // The first location holds a device that isn't a DAC, the second holds nothing; the caller
    // gets the same `NoDac` for both.
    for (std::uint32_t location : {rig.location, 0x00990000u}) {
        auto idle = Dac::inspect(rig.bus, location);
        ASSERT_FALSE(idle);
        EXPECT_EQ(idle.error().kind, Kind::NoDac);
    }
}

// A DAC that is present but refuses a clock request must give the request's own error, not the
// `NoDac` of a device that doesn't fit.
TEST(Inspect, FailedClockRequestIsItsError) {
    Rig rig;
    rig.dac->refuse({.request = 0x02, .selector = 0x01, .entity = 0x10});
    auto idle = Dac::inspect(rig.bus, rig.location);
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error(), UsbError::from(sim::error(host::Status::stalled)));
}

TEST(IdleVolume, IsClampedIntoTheRangeAndSetOnEveryChannel) {
    sim::DacConfig config;
    config.feature_unit = unit(sim::VolumeChannels::per_channel, true);
    // The device counts volume in steps of 1/256 dB: -127.5 * 256 = -32640.
    config.feature_unit->min = -32640;  // -127.5 dB
    Rig rig(config);
    auto idle = Dac::inspect(rig.bus, rig.location);
    ASSERT_TRUE(idle);
    ASSERT_EQ(idle->volume_range(), (uac2::replies::VolumeRange{-127.5f, 0.0f}));

    // -200 dB is below the range and becomes its minimum, -32640, on both channels. The 12 dB
    // further down is above it and becomes the maximum, 0.
    ASSERT_TRUE(idle->set_volume_db(-200.0f));
    EXPECT_EQ(rig.dac->volume(1), -32640);
    EXPECT_EQ(rig.dac->volume(2), -32640);
    ASSERT_TRUE(idle->set_volume_db(12.0f));
    EXPECT_EQ(rig.dac->volume(1), 0);
    ASSERT_TRUE(idle->set_volume_db(-10.3f));  // -2636.8, toward zero
    EXPECT_EQ(rig.dac->volume(1), -2636);
    EXPECT_EQ(rig.dac->volume(2), -2636);
    // What is read back is the step that was sent, -2636 / 256 = -10.296875 dB, not the -10.3 that
    // was asked for.
    EXPECT_EQ(idle->volume_db(), -2636 / 256.0f);
    // Values that aren't finite are ignored, and the call still succeeds. Infinity in particular
    // isn't clamped to the maximum, which would set full volume.
    for (float nothing : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ASSERT_TRUE(idle->set_volume_db(nothing));
        EXPECT_EQ(rig.dac->volume(1), -2636);
    }
}

// With no readable range there is nothing to clamp a request into, so the set reports success and
// leaves the DAC at its -20 dB.
TEST(IdleVolume, WithoutRangeNothingIsSent) {
    sim::DacConfig config;
    config.feature_unit->range_reply = std::vector<std::uint8_t>{1, 0};
    Rig rig(config);
    auto idle = Dac::inspect(rig.bus, rig.location);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->volume_range(), std::nullopt);
    ASSERT_TRUE(idle->set_volume_db(-3.0f));
    EXPECT_EQ(rig.dac->volume(0), -20 * 256);
}

TEST(IdleVolume, RefusedSetIsItsError) {
    Rig rig;
    auto idle = Dac::inspect(rig.bus, rig.location);
    ASSERT_TRUE(idle);
    // Refused only after the inspection, so that the inspection itself succeeds and the failure
    // belongs to the set.
    rig.dac->refuse({.request_type = 0x21, .selector = 0x02});
    auto set = idle->set_volume_db(-3.0f);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, sim::error(host::Status::stalled).code);
}

// --- taking and giving back --------------------------------------------------------------

TEST(Take, NeedsRoot) {
    Rig rig;
    as_nobody([&] {
        auto dac = rig.take();
        ASSERT_FALSE(dac);
        EXPECT_EQ(text(dac.error()), "taking a DAC needs administrator rights");
    });
    // The refusal comes without the DAC having left the system's driver. Inspecting, by contrast,
    // works without root, as the next check shows.
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
    as_nobody([&] { EXPECT_TRUE(Dac::inspect(rig.bus, rig.location)); });
}

TEST(Take, CapturesOpensAndGivesBackWhenDropped) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    // Muted before the capture, so that the unmute further down is a change that the give-back has
    // to undo.
    config.feature_unit->muted = true;
    Rig rig(config);
    {
        auto dac = rig.take();
        ASSERT_TRUE(dac) << text(dac.error());
        EXPECT_EQ(rig.dac->owner(), sim::Owner::captured);
        EXPECT_EQ(rig.dac->alternate(1), 0);
        EXPECT_EQ(dac->controls(), (Controls{{0}, 0x02, Mute::on, 0}));
        // Inspecting still works while the DAC is captured, and finds the same capabilities.
        EXPECT_EQ(dac->capabilities(), Dac::inspect(rig.bus, rig.location)->capabilities());
        EXPECT_EQ(dac->location(), rig.location);
        EXPECT_EQ(dac->volume_db(), -20.0f);
        ASSERT_TRUE(dac->set_volume_db(-30.0f));
        EXPECT_EQ(rig.dac->volume(0), -30 * 256);
        ASSERT_TRUE(dac->set_mute(false));
        EXPECT_FALSE(rig.dac->muted());
    }
    // The mute as it was at capture, then back to the system.
    EXPECT_TRUE(rig.dac->muted());
    // The give-back starts when `dac` goes out of scope, but the DAC needs this time to return to
    // the system.
    rig.clock.sleep_for(200ms);
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
}

// Play at the moment of a give-back: the DAC is away while it re-enumerates, and the take
// waits for it to come back instead of finding no DAC.
TEST(Take, RightAfterAGiveBackWaitsForTheDacToComeBack) {
    SKIP_UNLESS_ROOT();
    Rig rig;
    {
        auto first = rig.take();
        ASSERT_TRUE(first) << text(first.error());
    }
    // Makes sure the DAC really is away at this point; otherwise the second take would have
    // nothing to wait for.
    ASSERT_EQ(rig.dac->owner(), sim::Owner::absent);
    auto again = rig.take();
    ASSERT_TRUE(again) << text(again.error());
    EXPECT_EQ(rig.dac->owner(), sim::Owner::captured);
}

TEST(Take, MuteWithoutAMuteControlSendsNothing) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.feature_unit = unit(sim::VolumeChannels::master, false);
    Rig rig(config);
    auto dac = rig.take();
    ASSERT_TRUE(dac);
    EXPECT_EQ(dac->controls().mute, Mute::none);
    // Set up as a trap: if `set_mute` sent a request after all, it would fail and so would the
    // check below.
    rig.dac->refuse({.request_type = 0x21, .selector = 0x01});  // any SET CUR mute would fail
    EXPECT_TRUE(dac->set_mute(true));
}

TEST(Take, DacHeldByAnotherProgramIsInUseAfterFiveSeconds) {
    SKIP_UNLESS_ROOT();
    Rig rig;
    rig.dac->hold(true);
    const auto began = rig.clock.now();
    auto dac = rig.take();
    ASSERT_FALSE(dac);
    EXPECT_EQ(text(dac.error()), "another program is using the DAC");
    // Both bounds matter: giving up early would fail a take that could still succeed, and the
    // upper one keeps the wait from growing past 5.1 s.
    EXPECT_GE(rig.clock.now() - began, 5s);
    EXPECT_LT(rig.clock.now() - began, 5100ms);
    rig.clock.sleep_for(200ms);
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
}

// `value` is in 1/256 dB, to be compared with the -20 dB the DAC has before the capture.
struct CaptureCase {
    const char* label;
    std::int16_t value;  // the volume the DAC comes back with
    bool sticky;         // and keeps, whatever it is told
    bool taken;
};

class VolumeOnCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(VolumeOnCapture, IsSetBackOrRefused) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.volume_on_capture = sim::VolumeOnCapture{GetParam().value, GetParam().sticky};
    Rig rig(config);
    auto dac = rig.take();
    ASSERT_EQ(dac.has_value(), GetParam().taken);
    if (GetParam().taken) {
        EXPECT_EQ(rig.dac->owner(), sim::Owner::captured);
        // A sticky DAC that is accepted keeps its own volume, so only one that obeys can be back
        // at -20 dB.
        if (!GetParam().sticky) {
            EXPECT_EQ(rig.dac->volume(0), -20 * 256);
        }
        return;
    }
    EXPECT_EQ(text(dac.error()), "the DAC didn't keep its volume, so nothing is played");
    rig.clock.sleep_for(200ms);
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
}

// A DAC that won't go back to -20 dB is accepted up to 1 dB louder. -19 * 256 = -4864 is exactly 1
// dB above -5120 and passes; 26 steps more, -4838, is about 1.1 dB above and is refused. Any lower
// volume passes, since it can't be louder than expected. Full volume passes only when it can be
// set back.
INSTANTIATE_TEST_SUITE_P(Take, VolumeOnCapture,
                         ::testing::Values(CaptureCase{"raised_and_set_back", 0, false, true},
                                           CaptureCase{"one_db_up_kept", -19 * 256, true, true},
                                           CaptureCase{"lower_kept", -40 * 256, true, true},
                                           CaptureCase{"a_tenth_more", -19 * 256 + 26, true, false},
                                           CaptureCase{"full_and_stuck", 0, true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- starting ----------------------------------------------------------------------------

uac2::caps::Choice pcm_choice(const Dac& dac, std::uint32_t rate) {
    // The rate isn't checked against the capabilities, so a test can ask for one the DAC lacks.
    // `front()` needs a DAC with at least one output setting.
    return {rate, dac.capabilities().output().settings.front(), dsd_codec::pack::Pcm{2, 16}};
}

// Only the reading half is kept; the writing half is gone when the expression ends. The streams
// here therefore find no data and send silence, which is enough to test starting and stopping.
audio_ring::Consumer reader() { return audio_ring::in_process(1 << 16).value().second; }

TEST(Start, RateTheClockNeverConfirmsIsRefused) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.confirm = sim::Confirm::never;
    Rig rig(config);
    auto dac = rig.take();
    ASSERT_TRUE(dac);
    const auto began = rig.clock.now();
    auto stream = dac->start(pcm_choice(*dac, 48000), reader(), stream::Priority::normal);
    ASSERT_FALSE(stream);
    EXPECT_EQ(text(stream.error()), "the DAC refused the sample rate");
    // The rate is polled 20 times, 25 ms apart, before the start gives up: 500 ms exactly on the
    // rig's clock.
    EXPECT_EQ(rig.clock.now() - began, 20 * 25ms);
    // The refusal left the DAC free for the next start, at the rate it runs at.
    stream = dac->start(pcm_choice(*dac, 44100), reader(), stream::Priority::normal);
    ASSERT_TRUE(stream) << text(stream.error());
}

TEST(Start, RateConfirmedAfterSomePolls) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.confirm = sim::Confirm::after_polls;
    // Five polls are well within the 20 after which a start gives up.
    config.confirm_polls = 5;
    Rig rig(config);
    auto dac = rig.take();
    ASSERT_TRUE(dac);
    auto stream = dac->start(pcm_choice(*dac, 96000), reader(), stream::Priority::normal);
    ASSERT_TRUE(stream) << text(stream.error());
    EXPECT_EQ(rig.dac->rate(), 96000u);
    // Can be checked at once: the stream thread selects the alternate setting before it reports
    // that it has started.
    EXPECT_EQ(rig.dac->alternate(1), 1);
}

// 32000 isn't among the rates the clock offers. The DAC rejects the request itself, so its code
// comes back instead of the "refused the sample rate" of a clock that never confirms.
TEST(Start, RateTheDacDoesNotHaveFailsWithItsCode) {
    SKIP_UNLESS_ROOT();
    Rig rig;
    auto dac = rig.take();
    ASSERT_TRUE(dac);
    auto stream = dac->start(pcm_choice(*dac, 32000), reader(), stream::Priority::normal);
    ASSERT_FALSE(stream);
    EXPECT_EQ(text(stream.error()), "USB error 0xe000404f");
}

TEST(Start, UnmutesAndRefusesASecondStream) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.feature_unit->muted = true;
    Rig rig(config);
    auto dac = rig.take();
    ASSERT_TRUE(dac);
    auto stream = dac->start(pcm_choice(*dac, 44100), reader(), stream::Priority::normal);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(rig.dac->muted());
    auto second = dac->start(pcm_choice(*dac, 44100), reader(), stream::Priority::normal);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, Kind::InUse);
    auto choice = pcm_choice(*dac, 44100);
    choice.setting.interface = 7;
    // `stop` joins the thread, which clears `link->streaming` before it ends. Without this the
    // next start would be refused as `InUse` and never get as far as the missing interface.
    stream->stop();
    auto missing = dac->start(choice, reader(), stream::Priority::normal);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::NoDac);
}

TEST(Start, StreamKeepsTheDacCapturedUntilItStops) {
    SKIP_UNLESS_ROOT();
    Rig rig;
    std::optional<stream::Stream> stream;
    {
        auto dac = rig.take();
        ASSERT_TRUE(dac);
        auto started = dac->start(pcm_choice(*dac, 44100), reader(), stream::Priority::normal);
        ASSERT_TRUE(started);
        // Moved out of the block so that the `Dac` is destroyed first and the stream thread holds
        // the last reference to the link.
        stream.emplace(std::move(*started));
    }
    EXPECT_EQ(rig.dac->owner(), sim::Owner::captured);
    // `stop` hands the ring's reader back, which is what makes the result true, and the joined
    // thread has let go of the link by then.
    EXPECT_TRUE(stream->stop());
    rig.clock.sleep_for(200ms);
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
}

// --- recovering --------------------------------------------------------------------------

TEST(Recover, GivesBackOnlyDacsWithoutDrivers) {
    sim::DacConfig left_captured;
    // Stands for a DAC that a helper took and never gave back: it is captured, and no driver has
    // it.
    left_captured.captured = true;
    left_captured.product_name = "Left Behind";
    Rig rig(left_captured);
    sim::DacConfig in_use;
    in_use.location = 0x00200000;
    auto system = rig.bus.add(in_use);

    auto names = recover(rig.bus);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"Left Behind"});
    rig.clock.sleep_for(200ms);
    EXPECT_EQ(rig.dac->owner(), sim::Owner::system);
    EXPECT_EQ(system->owner(), sim::Owner::system);

    // A second run finds nothing left to give back, and that is an empty list, not an error.
    names = recover(rig.bus);
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());
}

// Forwards to the simulated device, but it can't be taken or given back.
TEST(Recover, NamesOnlyDacsThatWentBack) {
    sim::DacConfig left_captured;
    left_captured.captured = true;
    Rig rig(left_captured);
    StuckHost stuck(rig.bus);
    auto names = recover(stuck);
    ASSERT_TRUE(names);
    // A DAC that couldn't be given back is left out of the names, yet the call as a whole
    // succeeds.
    EXPECT_TRUE(names->empty());
    EXPECT_EQ(rig.dac->owner(), sim::Owner::captured);
}

// An empty list would say that no DAC needed recovering, so a failed search has to be told apart
// from it.
TEST(Recover, FailedSearchIsAnError) {
    Rig rig;
    rig.bus.fail_search(host::Status::not_permitted);
    auto names = recover(rig.bus);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().kind, Kind::NoRights);
}

}  // namespace
}  // namespace usb_engine::dac
