/*
 * Sends control requests and ownership changes to a simulated DAC through its host handles, and
 * compares the replies with the state the DAC object reports of itself. A test sets up a
 * DacConfig, builds a Fixture from it, and gets a handle from device() or, once taken from the
 * system, from capture(). Taking, giving back and unplugging make earlier handles stale, so the
 * tests look the device up again afterwards. The clock is virtual: the time a DAC needs to come
 * back passes in clock.sleep_for, and moments can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "uac2/descriptor.hpp"
#include "uac2/replies.hpp"

namespace usb_engine::sim::test {
namespace {

using namespace std::chrono_literals;

TEST(SimDevice, ListsItsIdentityAndDescriptor) {
    DacConfig config;
    config.vendor = 0x20b1;
    config.product = 0x3008;
    config.release = 0x0213;
    config.location = 0x14200000;
    config.product_name = "Bench DAC";
    // Bytes beyond wTotalLength are not part of the configuration.
    const auto descriptor = config.descriptor;
    // `descriptor` was copied before this byte was added, so it is what the device has to return:
    // the configuration cut at its own total length.
    config.descriptor.push_back(0xEE);
    Fixture f(config);
    auto device = f.device();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->location(), 0x14200000u);
    EXPECT_EQ(device->vendor(), 0x20b1);
    EXPECT_EQ(device->product(), 0x3008);
    EXPECT_EQ(device->release(), 0x0213);
    EXPECT_EQ(device->speed(), host::Speed::high);
    EXPECT_EQ(device->product_name(), "Bench DAC");
    std::vector<std::uint8_t> read;
    ASSERT_TRUE(device->configuration_descriptor(0, read));
    EXPECT_EQ(read, descriptor);
    const auto output = uac2::parse(read);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->settings.size(), 4u);
    EXPECT_EQ(device->configuration_descriptor(1, read).error().status, Status::not_found);
    // Byte 5 of a configuration descriptor is bConfigurationValue. The device reports this value
    // as its current configuration, not the index 0 used to read the descriptor.
    EXPECT_EQ(device->configuration(), read.size() > 5 ? descriptor[5] : 0);
}

TEST(SimDevice, HasADriverOnlyWhileTheSystemOwnsIt) {
    DacConfig config;
    config.product_name.reset();
    config.speed = host::Speed::full;
    Fixture f(config);
    auto device = f.device();
    EXPECT_EQ(device->product_name(), std::nullopt);
    EXPECT_EQ(device->speed(), host::Speed::full);
    EXPECT_TRUE(device->has_driver());
    auto captured = f.capture();
    EXPECT_FALSE(captured->has_driver());
    EXPECT_EQ(f.dac->owner(), Owner::captured);

    // A DAC can start out captured without any take_from_system in this run, as a program that
    // ended without giving it back would leave it. The system's driver is absent then too.
    DacConfig left;
    left.captured = true;
    Fixture crashed(left);
    EXPECT_EQ(crashed.dac->owner(), Owner::captured);
    EXPECT_FALSE(crashed.device()->has_driver());
}

TEST(SimDevice, ConfirmsARateAsConfigured) {
    struct Case {
        Confirm confirm;
        unsigned polls;
        std::vector<std::uint32_t> answers;  // the GET CURs after SET CUR 96000
    };
    // The DAC starts at 44100. With `after_polls` and 2 polls, the first two reads after the SET
    // still give 44100 and the third gives 96000. With `never` the SET succeeds all the same, so a
    // caller learns of the failure just by reading the rate back.
    const Case cases[] = {
        {Confirm::at_once, 0, {96000, 96000}},
        {Confirm::after_polls, 2, {44100, 44100, 96000, 96000}},
        {Confirm::never, 0, {44100, 44100, 44100, 44100, 44100}},
    };
    for (const auto& c : cases) {
        DacConfig config;
        config.confirm = c.confirm;
        config.confirm_polls = c.polls;
        Fixture f(config);
        auto device = f.device();
        ASSERT_TRUE(set_rate(*device, 96000));
        for (const auto answer : c.answers) {
            EXPECT_EQ(get_rate(*device), le(answer, 4)) << static_cast<int>(c.confirm);
        }
        // The rate the DAC runs at has to agree with the last answer it gave, so an unconfirmed
        // rate is not taken up behind the caller's back.
        EXPECT_EQ(f.dac->rate(), c.answers.back());
    }
}

TEST(SimDevice, AnswersItsRatesAndStallsOthers) {
    DacConfig config;
    config.rates = {44100, 48000, 96000};
    Fixture f(config);
    auto device = f.device();
    // Asks for more than the reply needs: 770 bytes is room for 2 + 64 * 12. The length asked for
    // is a ceiling, and the reply comes back at its own size.
    const auto range = get(*device, 0x02, 0x01, 0, clock_id, 770);
    ASSERT_TRUE(range);
    // The reply is a 2-byte count, then 12 bytes for each rate: lowest, highest and resolution at
    // 4 bytes each. Three rates make 38 bytes.
    EXPECT_EQ(range->size(), 2u + 3 * 12);
    EXPECT_EQ(uac2::replies::clock_rates(*range), config.rates);
    // Only as much as asked for comes back.
    EXPECT_EQ(get(*device, 0x02, 0x01, 0, clock_id, 8)->size(), 8u);
    // Three ways to be stalled: a rate that isn't in the list, a rate sent as 2 bytes instead of
    // 4, and an entity the DAC doesn't have. None of them may change the rate, as the last check
    // shows.
    EXPECT_EQ(set_rate(*device, 88200).error().status, Status::stalled);
    EXPECT_EQ(set(*device, 0x01, 0, clock_id, le(48000, 2)).error().status, Status::stalled);
    EXPECT_EQ(get(*device, 0x01, 0x01, 0, 0x33, 4).error().status, Status::stalled);
    EXPECT_EQ(f.dac->rate(), 44100u);
}

TEST(SimDevice, AnswersVolumeInSteps256PerDecibel) {
    struct Case {
        std::optional<VolumeChannels> channels;
        bool mute;
        std::vector<std::uint8_t> answering;
    };
    // Channel 0 is the master and 1 and 2 are the single channels. Volume and mute are set
    // independently, so the second case has volume without mute and the third mute without volume.
    const Case cases[] = {
        {VolumeChannels::master, true, {0}},
        {VolumeChannels::per_channel, false, {1, 2}},
        {std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        DacConfig config;
        config.feature_unit->volume = c.channels;
        config.feature_unit->mute = c.mute;
        config.feature_unit->min = -32640;  // -127.5 dB
        Fixture f(config);
        auto device = f.device();
        for (std::uint8_t channel = 0; channel <= 2; ++channel) {
            const bool answers = std::ranges::find(c.answering, channel) != c.answering.end();
            const auto cur = get(*device, 0x01, 0x02, channel, feature_unit_id, 2);
            ASSERT_EQ(cur.has_value(), answers) << int(channel);
            if (!answers) {
                EXPECT_EQ(cur.error().status, Status::stalled);
                continue;
            }
            // Volumes are signed 16-bit numbers sent as two bytes: -20 dB is -5120, which is
            // 0xEC00 and goes out as 0x00, 0xEC.
            EXPECT_EQ(*cur, le(static_cast<std::uint16_t>(-20 * 256), 2));
            // -3.5 dB, then below the lowest, which the DAC holds at its lowest.
            ASSERT_TRUE(set(*device, 0x02, channel, feature_unit_id, le(0xFC80, 2)));
            // 0xFC80 is 64640, which read as a signed number is 64640 - 65536 = -896, or -3.5 *
            // 256.
            EXPECT_EQ(f.dac->volume(channel), -896);
            // 0x8000 is -32768, half a decibel below the minimum of -32640. The request succeeds
            // and the value is held at the limit, so the caller isn't told.
            ASSERT_TRUE(set(*device, 0x02, channel, feature_unit_id, le(0x8000, 2)));
            EXPECT_EQ(f.dac->volume(channel), -32640);
            // A volume range is 8 bytes: a 2-byte count, then lowest, highest and resolution at 2
            // bytes each.
            const auto range = get(*device, 0x02, 0x02, channel, feature_unit_id, 8);
            ASSERT_TRUE(range);
            const auto db = uac2::replies::volume_range(*range);
            ASSERT_TRUE(db);
            EXPECT_FLOAT_EQ(db->lowest_db, -127.5f);
            EXPECT_FLOAT_EQ(db->highest_db, 0.0f);
        }
        const auto mute = get(*device, 0x01, 0x01, 0, feature_unit_id, 1);
        ASSERT_EQ(mute.has_value(), c.mute);
        if (c.mute) {
            EXPECT_EQ(*mute, std::vector<std::uint8_t>{0});
            ASSERT_TRUE(set(*device, 0x01, 0, feature_unit_id, {1}));
            EXPECT_TRUE(f.dac->muted());
        }
    }
}

TEST(SimDevice, WithoutAFeatureUnitStallsVolumeAndMute) {
    DacConfig config;
    config.feature_unit.reset();
    Fixture f(config);
    auto device = f.device();
    EXPECT_EQ(get(*device, 0x01, 0x02, 0, feature_unit_id, 2).error().status, Status::stalled);
    EXPECT_EQ(get(*device, 0x01, 0x01, 0, feature_unit_id, 1).error().status, Status::stalled);
}

TEST(SimDevice, RefusesRequestsOnCommand) {
    Fixture f;
    auto device = f.device();
    // The refusal names no request type, so it matches reads and writes alike. Its count of 2 is
    // used up by the GET and the SET, and the third request goes through.
    f.dac->refuse({.selector = 0x01, .entity = clock_id, .count = 2});
    EXPECT_EQ(get_rate(*device).error().status, Status::stalled);
    EXPECT_EQ(set_rate(*device, 48000).error().status, Status::stalled);
    EXPECT_TRUE(get_rate(*device));
    // A DAC that doesn't answer holds the request for its completion time-out.
    f.dac->refuse({.request_type = 0xA1,
                   .entity = feature_unit_id,
                   .status = Status::timeout,
                   .times_out = true});
    // Virtual time moves just while this thread waits on it, so the difference below is exactly
    // what the request took: the 700 ms completion limit, not the 1000 ms no-data limit.
    const auto before = f.clock.now();
    std::vector<std::uint8_t> reply;
    const auto result = device->control_in(setup(true, 0x01, 0x02, 0, feature_unit_id), 2, reply,
                                           {.no_data = 1000ms, .completion = 700ms});
    EXPECT_EQ(result.error().status, Status::timeout);
    EXPECT_EQ(f.clock.now() - before, 700ms);
    // The refusal was for request type 0xA1, a read. A write to the same unit has type 0x21 and
    // isn't matched.
    EXPECT_TRUE(set(*device, 0x02, 0, feature_unit_id, le(0, 2)));
}

TEST(SimDevice, CaptureMakesOldHandlesStaleAndFreesTheInterfaces) {
    DacConfig config;
    config.reenumerate_time = 120ms;
    Fixture f(config);
    auto device = f.device();
    auto control = f.interface(*device, 0);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->open().error().status, Status::busy);  // the system's driver has it

    ASSERT_TRUE(device->take_from_system());
    // The handle goes stale at once, not when the DAC comes back. The interface handle got from it
    // goes stale as well.
    EXPECT_EQ(device->location().error().status, Status::no_device);
    EXPECT_EQ(get_rate(*device).error().status, Status::no_device);
    EXPECT_EQ(control->number().error().status, Status::no_device);
    EXPECT_EQ(device->product_name(), std::nullopt);
    EXPECT_TRUE(f.bus.devices()->empty());
    EXPECT_EQ(f.dac->owner(), Owner::absent);
    // 119 ms and then 1 ms bracket the configured 120 ms: the DAC must still be missing just
    // before the moment and be there at it.
    f.clock.sleep_for(119ms);
    EXPECT_TRUE(f.bus.devices()->empty());
    f.clock.sleep_for(1ms);

    auto captured = f.device();
    ASSERT_TRUE(captured);
    EXPECT_EQ(f.dac->owner(), Owner::captured);
    // Being captured isn't enough to configure the device; this handle has to be opened first.
    // From then on, a second handle to the same DAC is refused as busy.
    EXPECT_EQ(captured->set_configuration(1).error().status, Status::not_open);
    ASSERT_TRUE(captured->open());
    EXPECT_EQ(f.device()->open().error().status, Status::busy);
    auto interface = f.interface(*captured, streaming);
    ASSERT_TRUE(interface);
    ASSERT_TRUE(interface->open());
    EXPECT_EQ(interface->open().error().status, Status::busy);
    ASSERT_TRUE(interface->set_alternate(1));
    EXPECT_EQ(f.dac->alternate(streaming), 1);
    EXPECT_EQ(interface->set_alternate(9).error().status, Status::invalid_argument);

    ASSERT_TRUE(captured->give_back_to_system());
    f.clock.sleep_for(200ms);
    EXPECT_EQ(f.dac->owner(), Owner::system);
    // Giving the device back drops the alternate setting chosen above, so the next owner finds the
    // interface at 0.
    EXPECT_EQ(f.dac->alternate(streaming), 0);
    EXPECT_EQ(interface->open().error().status, Status::no_device);
}

TEST(SimDevice, AnotherProgramHoldingItRefusesOpening) {
    Fixture f;
    f.dac->hold(true);
    // Captures without opening, since opening inside capture() would fail while the other program
    // holds the DAC.
    auto device = f.capture(false);
    EXPECT_EQ(device->open().error().status, Status::busy);
    EXPECT_EQ(f.interface(*device, 0)->open().error().status, Status::busy);
    f.dac->hold(false);
    EXPECT_TRUE(device->open());
}

TEST(SimDevice, VolumeJumpsOnCapture) {
    for (const bool sticky : {false, true}) {
        DacConfig config;
        config.volume_on_capture = VolumeOnCapture{.value = 0, .sticky = sticky};
        Fixture f(config);
        ASSERT_TRUE(set(*f.device(), 0x02, 0, feature_unit_id, le(static_cast<std::uint16_t>(-30 * 256), 2)));
        auto device = f.capture();
        // Capturing by itself replaced the -30 dB set before with the configured value 0, which is
        // full volume. A sticky DAC then accepts further settings without following them, as the
        // check after the next SET shows.
        EXPECT_EQ(f.dac->volume(0), 0);
        ASSERT_TRUE(set(*device, 0x02, 0, feature_unit_id, le(static_cast<std::uint16_t>(-30 * 256), 2)));
        EXPECT_EQ(f.dac->volume(0), sticky ? 0 : -30 * 256);
        // Given back, it takes volume settings again.
        ASSERT_TRUE(device->give_back_to_system());
        f.clock.sleep_for(200ms);
        ASSERT_TRUE(set(*f.device(), 0x02, 0, feature_unit_id, le(static_cast<std::uint16_t>(-40 * 256), 2)));
        EXPECT_EQ(f.dac->volume(0), -40 * 256);
    }
}

TEST(SimDevice, UnplugLeavesStaleHandlesAndPlugMakesANewDevice) {
    Fixture f;
    auto device = f.capture();
    auto interface = f.interface(*device, streaming);
    ASSERT_TRUE(interface->open());
    ASSERT_TRUE(set_rate(*device, 96000));
    f.dac->unplug();
    EXPECT_EQ(f.dac->owner(), Owner::absent);
    EXPECT_TRUE(f.bus.devices()->empty());
    EXPECT_EQ(device->bus_frame_number().error().status, Status::no_device);
    EXPECT_EQ(device->interfaces().error().status, Status::no_device);
    EXPECT_EQ(interface->set_alternate(1).error().status, Status::no_device);
    EXPECT_EQ(get_rate(*device).error().status, Status::no_device);
    // has_driver() has no error to return, so for a device that is gone it answers false, the same
    // as for a captured one.
    EXPECT_FALSE(device->has_driver());

    f.dac->plug();
    auto again = f.device();
    ASSERT_TRUE(again);
    EXPECT_EQ(f.dac->owner(), Owner::system);
    EXPECT_EQ(get_rate(*again), le(44100, 4));  // powered up afresh
    // The old handle stays stale although the same DAC is on the bus again: a handle belongs to
    // one appearance of the device.
    EXPECT_EQ(device->location().error().status, Status::no_device);
}

TEST(SimDevice, ListingFailsOnCommand) {
    Fixture f;
    f.bus.fail_search(Status::no_memory);
    // The error stands for the whole listing, which is different from an empty list; std::nullopt
    // turns the failure off again.
    EXPECT_EQ(f.bus.devices().error(), error(Status::no_memory));
    f.bus.fail_search(std::nullopt);
    EXPECT_EQ(f.bus.devices()->size(), 1u);
}

}  // namespace
}  // namespace usb_engine::sim::test
