/*
 * Checks the builder's bytes against values worked out by hand, so the parser and capability tests
 * can use it as a fixture.
 */
#include "uac2/testing/builder.hpp"

#include <gtest/gtest.h>

namespace uac2::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Builder, ConfigurationHeaderCountsWhatFollows) {
    const auto bytes = configuration(typical());
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[2] | (bytes[3] << 8), static_cast<int>(bytes.size()));
    EXPECT_EQ(bytes[4], 2) << "audio control and audio streaming";
    // Descriptors chain by bLength to exactly the end.
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A length of 0 would leave `at` in place and loop forever, so anything below 2 ends the
        // test here.
        ASSERT_GE(bytes[at], 2);
        at += bytes[at];
    }
    EXPECT_EQ(at, bytes.size());
}

TEST(Builder, HighBandwidthPacketSizes) {
    // Bits 0 to 10 hold the packet size and bits 11 and 12 the extra transactions: 512 twice is
    // 0x0200 + 0x0800.
    EXPECT_EQ(high_bandwidth(1024, 1), 0x0400);
    EXPECT_EQ(high_bandwidth(512, 2), 0x0A00);
    EXPECT_EQ(high_bandwidth(1024, 3), 0x1400);
    EXPECT_EQ(high_bandwidth(768, 3), 0x1300);
}

TEST(Builder, RangeRepliesAreLittleEndian) {
    const ClockRange clock{44100, 192000, 44100};
    EXPECT_EQ(clock_range_reply(std::span(&clock, 1)),
              (Bytes{0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00}));
    const VolumeRange volume{-32768, 0, 256};
    // The second argument is the count written in front, here 3 although one range follows.
    EXPECT_EQ(volume_range_reply(std::span(&volume, 1), 3), (Bytes{0x03, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01}));
    const std::uint32_t rates[] = {44100, 48000};
    EXPECT_EQ(clock_range_reply(discrete(rates)).size(), 2u + 2 * 12);
}

}  // namespace
}  // namespace uac2::testing
