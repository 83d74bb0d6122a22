/*
 * Checks the text helpers beneath the SOAP code: escape() makes any bytes fit for XML text, trim()
 * strips Unicode white space from the ends, and Action::get() looks up an argument by name.
 */
#include <upnp_renderer/soap/action.hpp>
#include <upnp_renderer/soap/escape.hpp>

#include <gtest/gtest.h>

namespace upnp_renderer::soap {
namespace {

TEST(Escape, Table) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    using namespace std::string_view_literals;
    // The entry with a NUL inside needs the sv suffix, since a view made from a plain literal
    // would stop at the NUL. Malformed input is replaced byte by byte here: the overlong C0 BC
    // gives two U+FFFD and the surrogate ED A0 80 gives three. Control characters such as 0x01
    // vanish, while 0x7F stays.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a & b", "a &amp; b"},
        {"<DIDL-Lite>", "&lt;DIDL-Lite&gt;"},
        {"say \"hi\" 'there'", "say &quot;hi&quot; &apos;there&apos;"},
        {"a\rb", "a&#13;b"},
        {"tab\there\nline", "tab\there\nline"},
        {"\x01x\x1fy\x7f", "xy\x7f"},
        {"a\0b"sv, "ab"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},  // U+FFFE and U+FFFF are not XML characters
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"&amp;", "&amp;amp;"},
        // Not UTF-8: a stray continuation byte, a cut sequence, an overlong '<', a surrogate.
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape(c.text), c.expected) << c.text;
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim("  http://x/a b \t\r\n"), "http://x/a b");
    // The literals are split around the 0 because a hex escape takes in every hex digit that
    // follows it.
    EXPECT_EQ(trim("\xC2\xA0\xE2\x80\x83" "0" "\xE3\x80\x80\xC2\x85"), "0");
    EXPECT_EQ(trim(" \v\f "), "");
    EXPECT_EQ(trim(""), "");
    // Zero-width space and byte-order mark are not White_Space; a stray byte stays.
    EXPECT_EQ(trim("\xE2\x80\x8B" "0"), "\xE2\x80\x8B" "0");
    EXPECT_EQ(trim("\xEF\xBB\xBF" "0 "), "\xEF\xBB\xBF" "0");
    EXPECT_EQ(trim(" 0\x80 "), "0\x80");
}

TEST(Action, GetTakesTheFirstExactMatch) {
    // The padded value comes back with its spaces, so get() does not trim, and names differing in
    // case are different arguments.
    const Action action{"Seek", {{"Unit", " REL_TIME "}, {"unit", "x"}, {"Unit", "ABS_TIME"}}};
    EXPECT_EQ(action.get("Unit"), " REL_TIME ");
    EXPECT_EQ(action.get("unit"), "x");
    EXPECT_EQ(action.get("Target"), std::nullopt);
}

}  // namespace
}  // namespace upnp_renderer::soap
