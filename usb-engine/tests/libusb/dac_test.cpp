// The DAC layer on the libusb backend, against DACs emulated below libusb and alsa-lib:
// listing, inspecting while the kernel's sound driver owns the DAC, taking it with the
// driver detached, its volume and mute, giving it back with the driver attached again,
// and recovering DACs that a crashed helper left without drivers.

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../rig.hpp"
#include "emulated.hpp"
#include "uac2/testing/builder.hpp"

namespace usb_engine::testing {
namespace {

using emulated::Binding;
using Kind = dac::UsbError::Kind;

constexpr std::uint8_t control_interface = 0;
constexpr std::uint8_t streaming_interface = 1;

class Backend : public ::testing::Test, public Emulated {};

TEST_F(Backend, ListsHighSpeedDacsAndFollowsThemInAndOut) {
    add(emulated_dac());
    auto full_speed = emulated_dac(second_port);
    full_speed.speed = host::Speed::full;
    add(full_speed);
    start_host();

    auto found = dac::list(*host);
    ASSERT_TRUE(found) << text(found.error());
    ASSERT_EQ(found->size(), 1u);
    const auto& dac = found->front();
    EXPECT_EQ(dac.name, "Simulated DAC");
    EXPECT_EQ(dac.location, first_port);
    EXPECT_EQ(dac.descriptor, emulated_dac().descriptor);
    EXPECT_EQ(dac.id, (uac2::caps::DeviceId{0x1209, 0x7a51, 0x0100}));

    // Plugged in and pulled out while the host runs: libusb's hot-plug monitor tells.
    auto later = emulated_dac(0x01300000);
    later.product_name = "Later DAC";
    add(later);
    EXPECT_TRUE(eventually([&] {
        auto now = dac::list(*host);
        return now && now->size() == 2 &&
               std::ranges::any_of(*now, [](const dac::Found& f) { return f.name == "Later DAC"; });
    }));
    dacs.front()->unplug();
    EXPECT_TRUE(eventually([&] {
        auto now = dac::list(*host);
        return now && now->size() == 1 && now->front().location == 0x01300000;
    }));
}

TEST_F(Backend, InspectsWhatTheSoundDriverPublishes) {
    auto config = emulated_dac();
    config.rates = {44100, 48000, 96000, 192000};
    auto emulated = add(config);
    start_host();
    ASSERT_TRUE(emulated->card());

    auto idle = dac::Dac::inspect(*host, first_port);
    ASSERT_TRUE(idle) << text(idle.error());
    EXPECT_EQ(idle->capabilities().clock_rates(), (std::vector<std::uint32_t>{44100, 48000, 96000, 192000}));
    EXPECT_EQ(idle->controls(), (dac::Controls{.volume_channels = {0}, .feature_unit = 0x02, .mute = dac::Mute::off,
                                               .control_interface = control_interface}));
    EXPECT_EQ(idle->volume_db(), -20.0f);
    EXPECT_EQ(idle->volume_range(), (uac2::replies::VolumeRange{-127.0f, 0.0f}));

    // Through the sound driver's mixer, to the DAC.
    ASSERT_TRUE(idle->set_volume_db(-30.0f));
    EXPECT_EQ(emulated->sim().volume(0), -30 * 256);
    ASSERT_TRUE(idle->set_volume_db(-200.0f));
    EXPECT_EQ(emulated->sim().volume(0), -127 * 256);
    // Inspecting leaves the DAC to the system.
    EXPECT_EQ(emulated->binding(control_interface), Binding::sound_driver);
    EXPECT_EQ(emulated->binding(streaming_interface), Binding::sound_driver);
}

TEST_F(Backend, InspectsPerChannelVolumeAndAUnitWithoutControls) {
    auto per_channel = emulated_dac();
    per_channel.feature_unit->volume = sim::VolumeChannels::per_channel;
    per_channel.feature_unit->mute = false;
    auto emulated = add(per_channel);
    auto bare = emulated_dac(second_port);
    bare.feature_unit.reset();
    add(bare);
    start_host();

    auto idle = dac::Dac::inspect(*host, first_port);
    ASSERT_TRUE(idle) << text(idle.error());
    EXPECT_EQ(idle->controls().volume_channels, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(idle->controls().mute, dac::Mute::none);
    ASSERT_TRUE(idle->set_volume_db(-12.5f));
    EXPECT_EQ(emulated->sim().volume(1), -12.5 * 256);
    EXPECT_EQ(emulated->sim().volume(2), -12.5 * 256);

    auto without = dac::Dac::inspect(*host, second_port);
    ASSERT_TRUE(without) << text(without.error());
    EXPECT_TRUE(without->controls().volume_channels.empty());
    EXPECT_EQ(without->controls().mute, dac::Mute::none);
    EXPECT_EQ(without->volume_db(), std::nullopt);
}

// Without the sound driver the requests reach the DAC itself, and leave it to nobody.
TEST_F(Backend, InspectsADacLeftWithoutDriversAndLeavesItSo) {
    auto config = emulated_dac();
    config.captured = true;
    auto emulated = add(config);
    start_host();
    auto idle = dac::Dac::inspect(*host, first_port);
    ASSERT_TRUE(idle) << text(idle.error());
    EXPECT_EQ(idle->capabilities().clock_rates().size(), 11u);
    EXPECT_EQ(idle->volume_db(), -20.0f);
    EXPECT_EQ(emulated->binding(control_interface), Binding::none);
}

// What the kernel published of a DAC, broken one way or another: inspecting it says
// which, in the text the helper logs when it refuses the DAC.
struct KernelText {
    const char* name;
    std::function<void(sim::DacConfig&)> make;  // before it is plugged in
    std::function<void(emulated::Dac&)> broken;  // once the sound driver has it
    const char* text;
};

class KernelTexts : public ::testing::TestWithParam<KernelText>, public Emulated {};

TEST_P(KernelTexts, EachHasItsOwnText) {
    auto config = emulated_dac();
    if (GetParam().make) GetParam().make(config);
    auto emulated = add(config);
    ASSERT_TRUE(emulated->card());
    if (GetParam().broken) GetParam().broken(*emulated);
    start_host();
    auto idle = dac::Dac::inspect(*host, first_port);
    ASSERT_FALSE(idle);
    EXPECT_EQ(text(idle.error()), GetParam().text);
}

void stream_list(emulated::Dac& dac, const std::string& rates) {
    dac.rewrite_stream_list("Simulated DAC at usb-0000:00:14.0-1, high speed : USB Audio\n\nPlayback:\n"
                            "  Status: Stop\n  Interface 1\n    Altset 1\n    Format: S16_LE\n    Rates: " +
                            rates + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Backend, KernelTexts,
    ::testing::Values(
        KernelText{"empty_stream_list", {}, [](emulated::Dac& dac) { dac.rewrite_stream_list(""); },
                   "the sound driver lists no playback stream of the DAC"},
        KernelText{"garbled_stream_list", {}, [](emulated::Dac& dac) { stream_list(dac, "44100, 48k"); },
                   "the sound driver's stream list of the DAC can't be read"},
        KernelText{"no_rate_on_the_ladder", {}, [](emulated::Dac& dac) { stream_list(dac, "8000, 32000"); },
                   "the DAC's clock offers no sample rate that can be played"},
        KernelText{"clock_range_of_no_ladder_rate",
                   [](sim::DacConfig& config) {
                       // One subrange the driver lists as continuous, below every rate played.
                       config.rate_range_reply = {1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 1, 0, 0, 0};
                   },
                   {}, "the DAC's clock offers no sample rate that can be played"},
        KernelText{"card_that_cant_be_opened", {}, [](emulated::Dac& dac) { dac.remove_card_control(); },
                   "the DAC's ALSA card can't be opened"},
        KernelText{"configuration_libusb_cant_read",
                   [](sim::DacConfig& config) {
                       config.descriptor[4] = 33;  // bNumInterfaces: more than USB allows
                   },
                   {}, "the DAC's USB descriptors are damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver lists a clock subrange of resolution 1 as a continuous range: it stands for
// that subrange, so the clock's own rule picks the rates inside it.
TEST_F(Backend, AContinuousRangeGivesTheRatesOfItsSubrange) {
    auto config = emulated_dac();
    // 44100 to 96000 Hz, resolution 1.
    config.rate_range_reply = {1, 0, 0x44, 0xac, 0, 0, 0x00, 0x77, 0x01, 0, 1, 0, 0, 0};
    add(config);
    start_host();
    auto idle = dac::Dac::inspect(*host, first_port);
    ASSERT_TRUE(idle) << text(idle.error());
    EXPECT_EQ(idle->capabilities().clock_rates(), (std::vector<std::uint32_t>{44100, 48000, 88200, 96000}));
}

TEST_F(Backend, TakesWithTheDriverDetachedAndGivesBackWithItAttached) {
    SKIP_UNLESS_ROOT();
    auto emulated = add(emulated_dac());
    start_host();
    {
        auto taken = take();
        ASSERT_TRUE(taken) << text(taken.error());
        EXPECT_EQ(emulated->binding(control_interface), Binding::program);
        EXPECT_EQ(emulated->binding(streaming_interface), Binding::program);
        EXPECT_EQ(emulated->card(), std::nullopt);
        EXPECT_EQ(taken->capabilities().clock_rates().size(), 11u);
        EXPECT_EQ(taken->volume_db(), -20.0f);  // as before the take

        // Volume and mute now go to the DAC itself.
        ASSERT_TRUE(taken->set_volume_db(-30.0f));
        EXPECT_EQ(emulated->sim().volume(0), -30 * 256);
        EXPECT_EQ(taken->volume_db(), -30.0f);
        ASSERT_TRUE(taken->set_mute(true));
        EXPECT_TRUE(emulated->sim().muted());
        // Listing still shows it, and it has no system driver now.
        auto found = dac::list(*host);
        ASSERT_TRUE(found && found->size() == 1);
    }
    EXPECT_EQ(emulated->binding(control_interface), Binding::sound_driver);
    EXPECT_EQ(emulated->binding(streaming_interface), Binding::sound_driver);
    EXPECT_TRUE(emulated->card());
    EXPECT_FALSE(emulated->sim().muted());  // as it was when taken
    auto again = dac::Dac::inspect(*host, first_port);
    ASSERT_TRUE(again) << text(again.error());
    EXPECT_EQ(again->volume_db(), -30.0f);
}

TEST_F(Backend, TakingFailsWithoutRootOrWhileAnotherProgramHoldsIt) {
    SKIP_UNLESS_ROOT();
    auto emulated = add(emulated_dac());
    start_host();
    ASSERT_EQ(seteuid(65534), 0);
    auto unprivileged = take();
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_FALSE(unprivileged);
    EXPECT_EQ(unprivileged.error().kind, Kind::NoRights);

    emulated->hold(true);
    auto held = take();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, Kind::InUse);
    EXPECT_EQ(emulated->binding(streaming_interface), Binding::other_program);
}

TEST_F(Backend, RecoversOnlyDacsWhoseAudioInterfacesHaveNoDriver) {
    auto crashed = emulated_dac();
    crashed.captured = true;
    auto left = add(crashed);
    auto owned = add(emulated_dac(second_port));
    auto held_config = emulated_dac(0x01300000);
    held_config.captured = true;
    auto held = add(held_config);
    held->hold(true);
    start_host();
    ASSERT_EQ(left->binding(control_interface), Binding::none);

    auto given_back = dac::recover(*host);
    ASSERT_TRUE(given_back) << text(given_back.error());
    EXPECT_EQ(*given_back, std::vector<std::string>{"Simulated DAC"});
    EXPECT_EQ(left->binding(control_interface), Binding::sound_driver);
    EXPECT_EQ(left->binding(streaming_interface), Binding::sound_driver);
    EXPECT_TRUE(left->card());
    EXPECT_EQ(owned->binding(control_interface), Binding::sound_driver);
    EXPECT_EQ(held->binding(control_interface), Binding::other_program);
}

// The kernel refuses to detach the streaming interface once the control interface is
// detached: the failed take gives the control interface back to the sound driver, so the
// DAC keeps its sound card.
TEST_F(Backend, AFailedTakeGivesBackWhatItDetached) {
    SKIP_UNLESS_ROOT();
    auto emulated = add(emulated_dac());
    emulated->refuse_detach(streaming_interface);
    start_host();
    auto taken = take();
    ASSERT_FALSE(taken);
    EXPECT_EQ(emulated->binding(control_interface), Binding::sound_driver);
    EXPECT_EQ(emulated->binding(streaming_interface), Binding::sound_driver);
    EXPECT_TRUE(emulated->card());
}

// Where the sound driver isn't loaded, every DAC is driverless at start: nothing takes it
// back, so none is named as given back after a crash.
TEST_F(Backend, RecoverNamesNoDacThatNoDriverTookBack) {
    auto config = emulated_dac();
    config.captured = true;
    auto emulated = add(config);
    testbed->load_sound_driver(false);
    start_host();
    auto given_back = dac::recover(*host);
    testbed->load_sound_driver(true);
    ASSERT_TRUE(given_back) << text(given_back.error());
    EXPECT_EQ(*given_back, std::vector<std::string>{});
    EXPECT_EQ(emulated->binding(control_interface), Binding::none);
}

}  // namespace
}  // namespace usb_engine::testing
