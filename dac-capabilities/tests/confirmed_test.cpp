/*
 * Checks the list of DAC models whose DSD byte order has been confirmed, both as text and through
 * add(), forget() and order(). Parsing passes over malformed words and keeps the rest, and a model
 * appears once, at the place of its latest mention. The tests compare the text form, so they pin
 * the order of the entries as well as their content.
 */
#include "uac2/confirmed.hpp"

#include <gtest/gtest.h>

namespace uac2::confirmed {
namespace {

using caps::DeviceId;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using dsd_codec::pack::Pcm;
using dsd_codec::pack::Wire;

struct TextCase {
    const char* name;
    const char* text;
    const char* written;  // the text form after parsing
};

const TextCase text_cases[] = {
    {"two entries, hex written lower case", "2d87:c002:0100:be 1234:ABCD:0001:le",
     "2d87:c002:0100:be 1234:abcd:0001:le"},
    {"leading spaces and trailing line feed", "   1234:abcd:0001:le\n", "1234:abcd:0001:le"},
    {"empty", "", ""},
    {"only spaces", "    ", ""},
    {"runs of tabs, line feeds and Unicode spaces", "\t1234:abcd:0001:le\r\n\u00a0\u30002d87:c002:0100:be\u2028",
     "1234:abcd:0001:le 2d87:c002:0100:be"},
    {"last word for a model wins", "1234:abcd:0001:be 1234:abcd:0001:le", "1234:abcd:0001:le"},
    {"last word goes to the end", "1234:abcd:0001:be 2d87:c002:0100:be 1234:abcd:0001:be",
     "2d87:c002:0100:be 1234:abcd:0001:be"},
    {"releases are models of their own", "1234:abcd:0001:be 1234:abcd:0002:le", "1234:abcd:0001:be 1234:abcd:0002:le"},
    {"three digits", "1234:abcd:001:le 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"five digits", "12345:abcd:0001:le 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"upper-case order", "1234:abcd:0001:LE 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"five parts", "1234:abcd:0001:le:x 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"trailing colon", "1234:abcd:0001:le: 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"three parts", "1234:abcd:0001 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"a sign", "+234:abcd:0001:le 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"not hexadecimal", "12g4:abcd:0001:be 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"other word order", "1234:abcd:0001:pcm 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"non-ASCII digit", "1234:abcd:000\u0661:be 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"a broken UTF-8 byte is part of a word", "1234:abcd:0001:be\xC2 2d87:c002:0100:be", "2d87:c002:0100:be"},
    {"a non-breaking space splits words", "1234:abcd:0001:be\u00a02d87:c002:0100:le",
     "1234:abcd:0001:be 2d87:c002:0100:le"},
};

TEST(Confirmed, TextRoundTrips) {
    for (const auto& c : text_cases) {
        const auto list = Confirmed::parse(c.text);
        EXPECT_EQ(list.text(), c.written) << c.name;
        // The written form must parse back to an equal list, so saving and loading again changes
        // nothing.
        EXPECT_EQ(Confirmed::parse(list.text()), list) << c.name;
    }
}

TEST(Confirmed, ParsedEntries) {
    const auto list = Confirmed::parse("2d87:c002:0100:be 1234:ABCD:0001:le");
    // Compares the ids and wires themselves: a mix-up that parse() and text() shared would cancel
    // out in the round trip.
    const std::vector<Entry> expected{{{0x2D87, 0xC002, 0x0100}, DsdU32Be{}}, {{0x1234, 0xABCD, 0x0001}, DsdU32Le{}}};
    EXPECT_EQ(std::vector<Entry>(list.entries().begin(), list.entries().end()), expected);
}

TEST(Confirmed, AddMovesTheModelToTheEndWithItsNewWire) {
    auto list = Confirmed::parse("0001:0001:0001:be 0002:0002:0002:be 0003:0003:0003:le");
    // The model is already first in the list, so it must move to the end and change from be to le
    // without leaving a second entry.
    EXPECT_TRUE(list.add({1, 1, 1}, DsdU32Le{}));
    EXPECT_EQ(list.text(), "0002:0002:0002:be 0003:0003:0003:le 0001:0001:0001:le");
    EXPECT_TRUE(list.add({4, 4, 4}, DsdU32Be{}));
    EXPECT_EQ(list.text(), "0002:0002:0002:be 0003:0003:0003:le 0001:0001:0001:le 0004:0004:0004:be");
}

// The text form has no word for PCM: taking one would read back as DsdU32Be.
TEST(Confirmed, AddTakesOnlyDsdWires) {
    auto list = Confirmed::parse("0001:0001:0001:le");
    // A refused add() must leave the existing entry alone, with its place and its wire.
    EXPECT_FALSE(list.add({1, 1, 1}, Pcm{4, 32}));
    EXPECT_FALSE(list.add({2, 2, 2}, Pcm{2, 16}));
    EXPECT_EQ(list.text(), "0001:0001:0001:le");
    EXPECT_EQ(list.order({1, 1, 1}), (std::optional<Wire>{DsdU32Le{}}));
}

TEST(Confirmed, Forget) {
    auto list = Confirmed::parse("0001:0001:0001:be 0002:0002:0002:le 0003:0003:0003:be");
    // Forgetting a model that isn't listed changes nothing, so calling it twice for one model is
    // harmless.
    list.forget({9, 9, 9});
    EXPECT_EQ(list.text(), "0001:0001:0001:be 0002:0002:0002:le 0003:0003:0003:be");
    list.forget({2, 2, 2});
    EXPECT_EQ(list.text(), "0001:0001:0001:be 0003:0003:0003:be");
    list.forget({2, 2, 2});
    EXPECT_EQ(list.text(), "0001:0001:0001:be 0003:0003:0003:be");
}

TEST(Confirmed, OrderNeedsAllThreeIds) {
    // The lookups below differ from this entry in one id at a time, so a comparison that skipped
    // an id would find a match.
    const auto list = Confirmed::parse("1234:abcd:0001:le");
    EXPECT_EQ(list.order({0x1234, 0xABCD, 0x0001}), (std::optional<Wire>{DsdU32Le{}}));
    EXPECT_EQ(list.order({0x1234, 0xABCD, 0x0002}), std::nullopt);
    EXPECT_EQ(list.order({0x1234, 0xABCE, 0x0001}), std::nullopt);
    EXPECT_EQ(list.order({0x1235, 0xABCD, 0x0001}), std::nullopt);
    EXPECT_EQ(Confirmed{}.order({0x1234, 0xABCD, 0x0001}), std::nullopt);
}

}  // namespace
}  // namespace uac2::confirmed
