/*
 * Checks how host errors become a `UsbError`, and the text shown for each kind. Errors come in two
 * ways: `UsbError::from` translates a host error and keeps its code, while `UsbError::of` makes
 * one from a kind alone. The exact texts are compared, so a change of wording has to be made here
 * as well.
 */
#include "usb_engine/dac/error.hpp"

#include <gtest/gtest.h>

namespace usb_engine::dac {
namespace {

using Kind = UsbError::Kind;

struct CodeCase {
    host::Error error;
    Kind kind;
    const char* text;
};

class Codes : public testing::TestWithParam<CodeCase> {};

TEST_P(Codes, MapToKindAndText) {
    const auto error = UsbError::from(GetParam().error);
    EXPECT_EQ(error.kind, GetParam().kind);
    // The code survives even where the text doesn't show it, so it is still there for a caller to
    // compare.
    EXPECT_EQ(error.code, GetParam().error.code);
    EXPECT_EQ(text(error), GetParam().text);
}

using host::Status;

// Statuses without a kind of their own fall back to `Io`, whose text is the code in hex without
// padding: 0x1 stays "0x1". `too_late` has its own kind, but `too_early` doesn't.
INSTANTIATE_TEST_SUITE_P(
    UsbError, Codes,
    testing::Values(CodeCase{{Status::no_device, 0xe00002c0}, Kind::Unplugged, "the DAC was unplugged"},
                    CodeCase{{Status::not_permitted, 0xe00002e2}, Kind::NoRights,
                             "taking a DAC needs administrator rights"},
                    CodeCase{{Status::busy, 0xe00002c5}, Kind::InUse, "another program is using the DAC"},
                    CodeCase{{Status::too_late, 0xe00002ee}, Kind::Late, "this computer was too busy to send audio on time"},
                    CodeCase{{Status::unsupported, 0xe00002c7}, Kind::Io, "USB error 0xe00002c7"},
                    CodeCase{{Status::stalled, 0xe000404f}, Kind::Io, "USB error 0xe000404f"},
                    CodeCase{{Status::too_early, 0xe00002ef}, Kind::Io, "USB error 0xe00002ef"},
                    CodeCase{{Status::io, 0x1}, Kind::Io, "USB error 0x1"},
                    CodeCase{{Status::damaged_descriptor, 0}, Kind::BadDescriptor,
                             "the DAC's USB descriptors are damaged"},
                    CodeCase{{Status::no_sound_card, 0}, Kind::NoSoundCard, "the DAC's ALSA card can't be opened"},
                    CodeCase{{Status::no_stream_list, 0}, Kind::NoStreamList,
                             "the sound driver lists no playback stream of the DAC"},
                    CodeCase{{Status::bad_stream_list, 0}, Kind::BadStreamList,
                             "the sound driver's stream list of the DAC can't be read"}));

TEST(UsbError, OwnChecksHaveTheirTexts) {
    EXPECT_EQ(text(UsbError::of(Kind::NoDac)), "no such USB DAC is connected");
    EXPECT_EQ(text(UsbError::of(Kind::VolumeNotKept)), "the DAC didn't keep its volume, so nothing is played");
    EXPECT_EQ(text(UsbError::of(Kind::RateRefused)), "the DAC refused the sample rate");
    // `of` sets no code, so an `Io` error made this way shows zero.
    EXPECT_EQ(text(UsbError::of(Kind::Io)), "USB error 0x0");
    EXPECT_EQ(text(UsbError::of(Kind::NoRate)), "the DAC's clock offers no sample rate that can be played");
}

}  // namespace
}  // namespace usb_engine::dac
