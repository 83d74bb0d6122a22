/*
 * Checks the byte-order helpers against bytes written out by hand, so a wrong swap can't cancel
 * out between a load and a store.
 */
#include "util/byte_order.hpp"

#include <gtest/gtest.h>

#include <array>

namespace util {
namespace {

TEST(ByteOrder, LoadsAndStoresGoldenBytes) {
    const std::array<std::uint8_t, 8> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(load_le<std::uint16_t>(bytes.data()), 0x0201u);
    EXPECT_EQ(load_le<std::uint32_t>(bytes.data()), 0x04030201u);
    EXPECT_EQ(load_le<std::uint64_t>(bytes.data()), 0x8807060504030201u);
    // Reads 0x07, 0x88 from offset 6; the top bit is set, so the signed result is negative.
    EXPECT_EQ(load_le<std::int16_t>(bytes.data() + 6), static_cast<std::int16_t>(0x8807));
    EXPECT_EQ(load_be<std::uint32_t>(bytes.data()), 0x01020304u);

    std::array<std::uint8_t, 4> stored{};
    store_le<std::uint32_t>(stored.data(), 0xA1B2C3D4);
    EXPECT_EQ(stored, (std::array<std::uint8_t, 4>{0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(ByteOrder, AppendAddsTheNumbersBytesAfterWhatIsThere) {
    // The byte already there puts the 16-bit number at odd offset 1, which the memcpy in store_le
    // allows.
    std::vector<std::uint8_t> out{0xEE};
    append_le<std::uint16_t>(out, 0x1234);
    append_le<std::uint8_t>(out, 0x56);
    append_le<std::uint64_t>(out, 1);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xEE, 0x34, 0x12, 0x56, 1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace util
