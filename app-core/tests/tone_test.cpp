#include "app_core/tone.hpp"

#include <numeric>
#include <vector>

#include <dsd_codec/pack.hpp>
#include <gtest/gtest.h>

namespace app_core::tone {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t dsd64_words = 88200;
constexpr std::uint32_t dsd128_words = 176400;

// The tone's first `pairs` byte pairs in the normalised layout, in one call.
Bytes stream(std::uint32_t word_rate, std::size_t pairs) {
    Bytes out(2 * pairs);
    Tone(word_rate).fill(out);
    return out;
}

// Eight samples as the normalised stream holds them: each byte twice, left then right.
Bytes doubled(const Bytes& samples) {
    Bytes out;
    for (const auto b : samples) out.insert(out.end(), {b, b});
    return out;
}

Bytes at(const Bytes& bytes, std::size_t pair, std::size_t pairs = 8) {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(2 * pair);
    return {from, from + static_cast<std::ptrdiff_t>(2 * pairs)};
}

struct Window {
    const char* name;
    std::uint32_t word_rate;
    std::size_t pair;
    Bytes samples;
};

class ToneGolden : public ::testing::TestWithParam<Window> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ToneGolden,
    ::testing::Values(
        // s = 0 with both integrators at 0: the idle pattern 1001 1001, whose fifth bit is
        // a 1 only because a zero sum counts as positive.
        Window{"Dsd64Start", dsd64_words, 0, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        // The fading sine first tips the idle pattern over.
        Window{"Dsd64FirstChange", dsd64_words, 352, {0x99, 0x96, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
        // Past the half-second fade, near the sine's peak.
        Window{"Dsd64FullLevel", dsd64_words, 176488, {0x59, 0x9a, 0x66, 0x66, 0x66, 0x69, 0x99, 0xa6}},
        // Half the phase and fade steps per byte: the same 1 kHz and half second.
        Window{"Dsd128FirstChange", dsd128_words, 296, {0xa6, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
        Window{"Dsd128FullLevel", dsd128_words, 352976, {0x66, 0x66, 0x66, 0x99, 0x99, 0x9a, 0x66, 0x69}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ToneGolden, ExactBytes) {
    const auto& window = GetParam();
    EXPECT_EQ(at(stream(window.word_rate, window.pair + 8), window.pair), doubled(window.samples));
}

// What reaches the DAC in each word order: each channel's four bytes in one 32-bit
// subslot, oldest byte first or last.
TEST(ToneGolden, BothWordOrders) {
    const auto tone = stream(dsd64_words, 176488 + 8);
    const struct {
        dsd_codec::pack::Wire wire;
        Bytes start;
        Bytes full_level;
    } orders[] = {
        {dsd_codec::pack::DsdU32Be{},
         Bytes(16, 0x99),
         {0x59, 0x9a, 0x66, 0x66, 0x59, 0x9a, 0x66, 0x66, 0x66, 0x69, 0x99, 0xa6, 0x66, 0x69, 0x99, 0xa6}},
        {dsd_codec::pack::DsdU32Le{},
         Bytes(16, 0x99),
         {0x66, 0x66, 0x9a, 0x59, 0x66, 0x66, 0x9a, 0x59, 0xa6, 0x99, 0x69, 0x66, 0xa6, 0x99, 0x69, 0x66}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(dsd_codec::pack::display_name(order.wire));
        dsd_codec::pack::Packer packer(order.wire);
        Bytes packed;
        packer.push(tone, packed);
        ASSERT_EQ(packed.size(), tone.size());
        EXPECT_EQ(at(packed, 0), order.start);
        EXPECT_EQ(at(packed, 176488), order.full_level);
    }
}

// However the buffer is cut, odd lengths and empty ones included, the calls together give
// the one stream, each byte pair holding the same byte for left and right.
TEST(ToneFill, PiecesOfAnyLengthGiveTheSameStream) {
    // Where the bytes change often, so that a shift shows.
    const std::size_t skip = 2 * 176488;
    const auto one_call = stream(dsd64_words, 176488 + 8);
    const std::vector<std::vector<std::size_t>> cuts = {
        {8, 8},
        {1, 15},
        {3, 0, 5, 7, 1},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {5, 11},
    };
    for (const auto& lengths : cuts) {
        ASSERT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), 16u);
        Tone tone(dsd64_words);
        Bytes whole(skip);
        tone.fill(whole);
        for (const auto length : lengths) {
            Bytes piece(length);
            tone.fill(piece);
            whole.insert(whole.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(at(whole, 176488), at(one_call, 176488)) << "cut into " << lengths.size() << " pieces";
        for (std::size_t i = 0; i < whole.size(); i += 2) ASSERT_EQ(whole[i], whole[i + 1]) << "pair " << i / 2;
    }
}

// An odd buffer ends with the left byte; the next call begins with its right byte.
TEST(ToneFill, AnOddCallLeavesTheRightByteForTheNext) {
    Tone tone(dsd64_words);
    Bytes before(2 * 352 + 1);
    tone.fill(before);
    EXPECT_EQ(before.back(), 0x99);
    Bytes after(3);
    tone.fill(after);
    EXPECT_EQ(after, (Bytes{0x99, 0x96, 0x96}));
}

}  // namespace
}  // namespace app_core::tone
