/*
 * Checks that a DAC's capabilities can be worked out from a decoded reply, as the receiving side
 * has to do. The sample DAC is encoded, decoded and asked for its capabilities, which must match
 * its identifiers, its rates and a direct parse of its descriptor.
 */
#include "helper_link/message.hpp"

#include <gtest/gtest.h>

#include "uac2/testing/builder.hpp"

namespace helper_link::message {
namespace {

DacInfo typical_dac() {
    return DacInfo{0x2D87, 0xC002, 0x0102, "Test DAC", uac2::testing::configuration(uac2::testing::typical()),
                   {44100, 48000, 88200, 176400}};
}

TEST(DacInfo, CapabilitiesComeFromTheDescriptorAfterTheTrip) {
    std::vector<std::uint8_t> bytes;
    Reply{Reply::Dac{typical_dac()}}.encode(bytes);
    const auto reply = Reply::decode(bytes);
    ASSERT_TRUE(reply.has_value());
    const auto caps = std::get<Reply::Dac>(reply->form).info->capabilities();
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(caps->id(), (uac2::caps::DeviceId{0x2D87, 0xC002, 0x0102}));
    EXPECT_EQ(caps->clock_rates(), (std::vector<std::uint32_t>{44100, 48000, 88200, 176400}));
    EXPECT_EQ(caps->output(), *uac2::parse(typical_dac().descriptor));
    // The built-in model plays native DSD straight away.
    const auto dsd64 = caps->choose({2822400, false, 0});
    // 2822400 one-bit samples a second, packed 32 to a frame, make 88200 frames a second.
    ASSERT_TRUE(dsd64.has_value());
    EXPECT_EQ(dsd64->rate, 88200u);
}

// A descriptor without alternate settings, one cut to two bytes and an empty one all end as no
// value.
TEST(DacInfo, NoCapabilitiesWithoutAStereoOutput) {
    auto dac = uac2::testing::typical();
    dac.alts.clear();
    DacInfo info = typical_dac();
    info.descriptor = uac2::testing::configuration(dac);
    EXPECT_FALSE(info.capabilities().has_value());
    info.descriptor = {0x09, 0x02};
    EXPECT_FALSE(info.capabilities().has_value());
    info.descriptor.clear();
    EXPECT_FALSE(info.capabilities().has_value());
}

}  // namespace
}  // namespace helper_link::message
