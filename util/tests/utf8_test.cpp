/*
 * Pins down the UTF-8 helpers with hand-encoded texts. A table drives first over well-formed and
 * ill-formed starts; the later tests cover last, valid, append and is_white_space. The append test
 * reads its output back through first, so it depends on the decoding the table checks.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace util::utf8 {
namespace {

struct FirstCase {
    const char* label;
    std::string text;
    char32_t code;
    std::size_t length;
    bool valid;
};

class First : public testing::TestWithParam<FirstCase> {};

TEST_P(First, DecodesOrMeasuresTheIllFormedPart) {
    const auto& c = GetParam();
    const auto got = first(c.text);
    EXPECT_EQ(got.valid, c.valid);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.code, c.code);
}

// An ill-formed length counts the bytes accepted before the first bad one: E0 9F stops at once, as
// E0 needs A0 or more, giving 1, while F0 9F 8E followed by A gives 3. That last literal is split
// because A would otherwise be taken as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Utf8, First,
    testing::Values(FirstCase{"ascii", "A", 0x41, 1, true}, FirstCase{"two_bytes", "\xC3\xA9x", 0xE9, 2, true},
                    FirstCase{"three_bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
                    FirstCase{"four_bytes", "\xF0\x9F\x8E\xB5", 0x1F3B5, 4, true},
                    FirstCase{"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
                    FirstCase{"lone_continuation", "\x80", replacement, 1, false},
                    FirstCase{"overlong_two", "\xC0\xAF", replacement, 1, false},
                    FirstCase{"overlong_three", "\xE0\x9F\xBF", replacement, 1, false},
                    FirstCase{"surrogate", "\xED\xA0\x80", replacement, 1, false},
                    FirstCase{"beyond_unicode", "\xF4\x90\x80\x80", replacement, 1, false},
                    FirstCase{"no_such_lead", "\xF5\x80", replacement, 1, false},
                    FirstCase{"cut_short", "\xE2\x82", replacement, 2, false},
                    FirstCase{"broken_after_two", "\xF0\x9F\x8E" "A", replacement, 3, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Utf8, LastTakesOneByteOfAnIllFormedEnd) {
    EXPECT_EQ(last("ab\xE2\x80\x83").code, 0x2003u);
    EXPECT_EQ(last("ab\xE2\x80\x83").length, 3u);
    // The suffixes 80 and E2 80 are both invalid; the whole text decodes to a valid "a", but its
    // length 1 isn't the 3 bytes tried, so it is refused too.
    const auto broken = last("a\xE2\x80");
    EXPECT_FALSE(broken.valid);
    EXPECT_EQ(broken.length, 1u);
}

TEST(Utf8, ValidNeedsEveryByte) {
    EXPECT_TRUE(valid(""));
    EXPECT_TRUE(valid("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_FALSE(valid("caf\xC3"));
    EXPECT_FALSE(valid("\xED\xBF\xBF"));
}

TEST(Utf8, AppendEncodesWhatFirstDecodes) {
    // Takes in both sides of each change in encoded length, such as U+07FF in two bytes and U+0800
    // in three.
    for (const char32_t code : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
        std::string text;
        append(text, code);
        const auto back = first(text);
        EXPECT_TRUE(back.valid) << std::hex << static_cast<unsigned>(code);
        EXPECT_EQ(back.code, code);
        EXPECT_EQ(back.length, text.size());
    }
}

TEST(Utf8, WhiteSpaceIsUnicodesSet) {
    for (const char32_t code : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                                0x205F, 0x3000}) {
        EXPECT_TRUE(is_white_space(code)) << std::hex << static_cast<unsigned>(code);
    }
    // U+200B lies just past the accepted range U+2000 to U+200A.
    for (const char32_t code : {0x08, 0x0E, 0x1F, 0x21, 0x200B, 0x180E, 0xFEFF}) {
        EXPECT_FALSE(is_white_space(code)) << std::hex << static_cast<unsigned>(code);
    }
}

}  // namespace
}  // namespace util::utf8
