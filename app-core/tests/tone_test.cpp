#include "app_core/tone.hpp"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include <audio_ring/ring.hpp>
#include <dsd_codec/pack.hpp>
#include <gtest/gtest.h>

#include "app_core/check.hpp"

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

// The ring's room is filled in one write: a reader that reads while the tone begins in an
// empty ring, as the helper does, finds nothing or all of it, never a first block alone
// with silence to send behind it. Filled again once the reader made room, the ring holds
// the packed tone without a seam.
TEST(PlayingFill, FillsTheRingsRoomInOneWriteThatAReaderFindsWhole) {
    constexpr std::size_t capacity = 1u << 20;
    auto ring = audio_ring::in_process(capacity);
    ASSERT_TRUE(ring);
    auto& [producer, consumer] = *ring;
    check::Playing playing{dsd_codec::pack::Packer(dsd_codec::pack::DsdU32Be{}),
                           {},
                           std::chrono::steady_clock::now(),
                           std::chrono::steady_clock::now(),
                           std::move(producer),
                           Tone(dsd64_words),
                           std::nullopt,
                           false};
    Bytes read(capacity);
    std::atomic<bool> reading{false};
    std::size_t first = 0;
    std::thread reader([&] {
        reading = true;
        while (first == 0) first = consumer.read(read, 8);
    });
    while (!reading) std::this_thread::yield();
    playing.fill();
    reader.join();
    EXPECT_EQ(first, capacity);

    playing.fill();
    Bytes more(capacity);
    EXPECT_EQ(consumer.read(more, 8), capacity);
    read.insert(read.end(), more.begin(), more.end());
    Bytes expected;
    dsd_codec::pack::Packer packer(dsd_codec::pack::DsdU32Be{});
    packer.push(stream(dsd64_words, capacity), expected);
    EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace app_core::tone
