/*
 * Checks how Packer turns a stream of 8-byte groups, one 4-byte sample or DSD run for each of two
 * channels, into frames of the chosen Wire. push emits whole groups and holds back a remainder;
 * flush pads that remainder to a full group and has to come last. The golden tables fix the exact
 * bytes per wire, and the later tests cover pending state, appending and odd subslot sizes. The
 * cut tests then compare piecewise pushes with the single push in pack_all.
 */
#include "dsd_codec/pack.hpp"

#include <gtest/gtest.h>

#include <random>

#include "dsd_codec/testing/containers.hpp"

namespace dsd_codec::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A single push and a flush, so the result is whole frames even when the input ends inside a
// group.
Bytes pack_all(Wire wire, const Bytes& in) {
    Packer packer(wire);
    Bytes out;
    packer.push(in, out);
    packer.flush(out);
    return out;
}

// The name becomes part of the GoogleTest test name, so it has to be unique within the table and
// made of letters and digits.
struct Golden {
    const char* name;
    Wire wire;
    Bytes in;
    Bytes out;
};

class PackerGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(PackerGolden, PacksTheGroups) { EXPECT_EQ(pack_all(GetParam().wire, GetParam().in), GetParam().out); }

// Into a buffer kept at its size from before: the packed bytes go from its end on,
// and the stale bytes past them stay room.
TEST_P(PackerGolden, WritesFromTheGivenEndOfAKeptBuffer) {
    Packer packer(GetParam().wire);
    // One byte in front and four behind the expected output: with 8 bytes expected, storage holds
    // 13 and end moves from 1 to 9.
    Bytes storage(GetParam().out.size() + 5, 0xEE);
    std::size_t end = 1;
    packer.push(GetParam().in, Output(storage, end));
    // The same end goes into both calls, so flush continues where push stopped.
    packer.flush(Output(storage, end));
    ASSERT_EQ(end, 1 + GetParam().out.size());
    EXPECT_EQ(Bytes(storage.begin() + 1, storage.begin() + static_cast<std::ptrdiff_t>(end)), GetParam().out);
    EXPECT_EQ(storage.size(), GetParam().out.size() + 5);
}

// DSD input alternates channels byte by byte, so 1 to 8 splits into 1 3 5 7 and 2 4 6 8; the Le
// wire reverses each run of four. PCM input is little-endian 32-bit, so a narrower subslot loses
// the leading bytes of each sample. Padding comes before packing: in Pcm24Flush the tail 5 6 7
// becomes 5 6 7 0, then drops the 5 and gives 6 7 0.
INSTANTIATE_TEST_SUITE_P(
    Wires, PackerGolden,
    ::testing::Values(
        Golden{"DsdBe", DsdU32Be{}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 5, 7, 2, 4, 6, 8}},
        Golden{"DsdLe", DsdU32Le{}, {1, 2, 3, 4, 5, 6, 7, 8}, {7, 5, 3, 1, 8, 6, 4, 2}},
        Golden{"DsdBeTwoGroups", DsdU32Be{},
               {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 0x14, 0x24, 0x15, 0x25, 0x16, 0x26, 0x17, 0x27},
               {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x14, 0x15, 0x16, 0x17, 0x24, 0x25, 0x26, 0x27}},
        Golden{"DsdLeTwoGroups", DsdU32Le{},
               {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 0x14, 0x24, 0x15, 0x25, 0x16, 0x26, 0x17, 0x27},
               {0x13, 0x12, 0x11, 0x10, 0x23, 0x22, 0x21, 0x20, 0x17, 0x16, 0x15, 0x14, 0x27, 0x26, 0x25, 0x24}},
        Golden{"Pcm32", Pcm{4, 32}, {0x00, 0x56, 0x34, 0x12, 0x00, 0xcd, 0xab, 0x89},
               {0x00, 0x56, 0x34, 0x12, 0x00, 0xcd, 0xab, 0x89}},
        Golden{"Pcm32In24", Pcm{4, 24}, {0x01, 0x56, 0x34, 0x12, 0x02, 0xcd, 0xab, 0x89},
               {0x01, 0x56, 0x34, 0x12, 0x02, 0xcd, 0xab, 0x89}},
        Golden{"Pcm24", Pcm{3, 24}, {0x00, 0x56, 0x34, 0x12, 0x00, 0xcd, 0xab, 0x89},
               {0x56, 0x34, 0x12, 0xcd, 0xab, 0x89}},
        // The lower bytes are dropped, never rounded.
        Golden{"Pcm24Truncates", Pcm{3, 24}, {0xff, 0x56, 0x34, 0x12, 0x80, 0xcd, 0xab, 0x89},
               {0x56, 0x34, 0x12, 0xcd, 0xab, 0x89}},
        Golden{"Pcm16", Pcm{2, 16}, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xcd, 0xab}, {0x34, 0x12, 0xcd, 0xab}},
        Golden{"Pcm16Truncates", Pcm{2, 16}, {0xff, 0xff, 0x34, 0x12, 0xff, 0x80, 0xcd, 0xab},
               {0x34, 0x12, 0xcd, 0xab}},
        // Flush completes a partial group with the wire's fill byte.
        Golden{"DsdBeFlush", DsdU32Be{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
               {1, 3, 5, 7, 2, 4, 6, 8, 9, 0x69, 0x69, 0x69, 10, 0x69, 0x69, 0x69}},
        Golden{"DsdLeFlush", DsdU32Le{}, {9, 10}, {0x69, 0x69, 0x69, 9, 0x69, 0x69, 0x69, 10}},
        Golden{"Pcm32Flush", Pcm{4, 32}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 0}},
        Golden{"Pcm24Flush", Pcm{3, 24}, {1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 6, 7, 0}},
        Golden{"Pcm16Flush", Pcm{2, 16}, {1, 2, 3, 4, 5}, {3, 4, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Packer, KeepsAPartialGroupUntilItCompletes) {
    Packer packer(DsdU32Be{});
    Bytes out;
    packer.push(Bytes{1, 2, 3}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(packer.pending(), 3u);
    packer.push(Bytes{4, 5, 6, 7, 8}, out);
    EXPECT_EQ(out, (Bytes{1, 3, 5, 7, 2, 4, 6, 8}));
    EXPECT_EQ(packer.pending(), 0u);
}

TEST(Packer, FlushWithNothingPendingWritesNothing) {
    Packer packer(DsdU32Le{});
    Bytes out;
    packer.flush(out);
    EXPECT_TRUE(out.empty());
    // Eight bytes make one frame and the ninth stays pending, so the first flush brings the output
    // to 16 bytes and the second finds nothing left.
    packer.push(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, out);
    packer.flush(out);
    EXPECT_EQ(out.size(), 16u);
    packer.flush(out);
    EXPECT_EQ(out.size(), 16u);
}

TEST(Packer, AppendsToWhatTheOutputHolds) {
    Packer packer(Pcm{2, 16});
    Bytes out{0xAA};
    packer.push(Bytes{0, 0, 1, 2, 0, 0, 3, 4}, out);
    EXPECT_EQ(out, (Bytes{0xAA, 1, 2, 3, 4}));
}

// Subslot sizes that no DAC setting passes still stay inside the frame size.
TEST(Packer, OtherSubslotSizesFillTheirFrames) {
    // A one-byte subslot keeps the top byte of each sample; a five-byte one puts a zero below the
    // four sample bytes, making a 10-byte frame.
    EXPECT_EQ(pack_all(Pcm{1, 8}, {1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{4, 8}));
    EXPECT_EQ(pack_all(Pcm{5, 32}, {1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{0, 1, 2, 3, 4, 0, 5, 6, 7, 8}));
}

class PackerCuts : public ::testing::TestWithParam<Wire> {};

TEST_P(PackerCuts, CutsAnywhereGiveTheSameOutput) {
    const Bytes stream = dsd_codec::testing::noise(1003, 7);
    const Bytes whole = pack_all(GetParam(), stream);
    // Rounding up counts the frame that flush completes: 1003 bytes give 1010 / 8 = 126 frames.
    ASSERT_EQ(whole.size(), (stream.size() + 7) / 8 * frame_size(GetParam()));

    Packer bytewise(GetParam());
    Bytes out;
    // The span covers only the loop variable, which changes on the next turn, so the packer must
    // hold pending bytes by value.
    for (std::uint8_t b : stream) bytewise.push(std::span(&b, 1), out);
    bytewise.flush(out);
    EXPECT_EQ(out, whole);

    // The fixed seed repeats the same cuts on each run, so a failing round can be reproduced.
    std::mt19937 random(42);
    for (int round = 0; round < 20; ++round) {
        Packer packer(GetParam());
        Bytes cut;
        std::size_t at = 0;
        while (at < stream.size()) {
            // Pieces run from 0 to 39 bytes, so empty pushes are covered too; the minimum keeps
            // subspan inside the stream.
            std::size_t n = std::min<std::size_t>(random() % 40, stream.size() - at);
            packer.push(std::span(stream).subspan(at, n), cut);
            at += n;
        }
        packer.flush(cut);
        EXPECT_EQ(cut, whole) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Wires, PackerCuts,
                         ::testing::Values(Wire{DsdU32Be{}}, Wire{DsdU32Le{}}, Wire{Pcm{4, 32}}, Wire{Pcm{3, 24}},
                                         Wire{Pcm{2, 16}}),
                         [](const auto& info) {
                             if (const auto* pcm = std::get_if<Pcm>(&info.param))
                                 return "Pcm" + std::to_string(pcm->subslot);
                             // The index tells the two DSD wires apart, so DsdU32Be must stay
                             // first in the list above.
                             return std::string(is_dsd(info.param) && info.index == 0 ? "DsdU32Be" : "DsdU32Le");
                         });

}  // namespace
}  // namespace dsd_codec::pack
