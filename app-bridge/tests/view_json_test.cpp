/*
 * Pins the JSON text a view writes, byte by byte, and checks that reading it back gives the same
 * values. Views come from two sources: snapshots passed through view::view, where a text should
 * travel the real path, and hand-filled View objects, where a test needs values of its own
 * choosing. Tests on one field cut its raw JSON out of the text with a helper that relies on the
 * order of the fields, so moving a field in the writer can fail them too.
 */
#include <app_bridge/view.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace app_bridge::testing {
namespace {

using view::CheckButton;
using view::CheckDialog;
using view::View;

std::string json(const View& built) {
    std::string text;
    built.write_json(text);
    return text;
}

// What lies between `"name":` and the next `,"after":`.
std::string member(const std::string& text, const std::string& name, const std::string& after) {
    // The search for the end starts at the name and the first match wins, so `after` has to be the
    // field written directly behind `name` and must not turn up inside the value. When `name` is
    // absent, start is npos, the second search finds nothing either, and the result is
    // "(missing)".
    const auto start = text.find("\"" + name + "\":");
    const auto end = text.find(",\"" + after + "\":", start);
    if (start == std::string::npos || end == std::string::npos) return "(missing)";
    // The 3 covers two quotes and the colon: `"dac":` is 3 + 3 = 6 characters long. A string value
    // keeps its own quotes in the result.
    const auto value = start + name.size() + 3;
    return text.substr(value, end - value);
}

TEST(ViewJson, EscapesOnlyWhatJsonRequires) {
    // The literal is split because a hex escape takes every hex digit that follows: \x01 joined to
    // f would read as \x01f.
    std::string name = "q\"b\\s/t\te\x01" "f\x1F" "d\x7F" "n\xC3\xA9" "\xE2\x80\xA6" "c\b\f\n\r";
    // Appended as a char, since building a string from a literal stops at the first zero byte.
    name += '\0';
    name += "z";
    const View built = view::view(idle(dac(rates_to_192k, uac2::testing::typical(), name)));
    const std::string text = json(built);
    EXPECT_EQ(member(text, "dac", "status"),
              R"("q\"b\\s/t\te\u0001f\u001fd)" "\x7F" "n\xC3\xA9" "\xE2\x80\xA6" R"(c\b\f\n\r\u0000z")");
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(read_back(text).dac, name);
}

TEST(ViewJson, EscapesTheChangingTextsToo) {
    Snapshot snapshot = idle();
    snapshot.server_problem = "bind \"0.0.0.0\" failed\n";
    const std::string text = json(view::view(snapshot));
    EXPECT_EQ(member(text, "text", "held"), R"("Bind \"0.0.0.0\" failed\n. Tessaline keeps trying.")");
    EXPECT_EQ(read_back(text), view::view(snapshot));
}

// Fields that no snapshot gives: an empty list of buttons, the largest counters, and
// writing after what the buffer already holds.
TEST(ViewJson, WritesAHandMadeViewAfterTheBufferContents) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    // A double can't tell 2^64 - 1 from 2^64 - 2, so the two counters differ by one to show that
    // they are written as integers.
    const View built{
        .state = View::State::Checking,
        .dac = "",
        .status = "",
        .title = "",
        .text = "",
        .held = true,
        .button = View::Button::None,
        .bit_perfect = true,
        .quality = "",
        .faults = most,
        .lowest_buffer_ms = most - 1,
        .clock = "",
        .limits = "",
        .notify = "n",
        .check = CheckDialog{.title = "t", .text = "x", .buttons = {}, .listening = true},
        .can_check = true,
        .dsd_on = true,
        .confirmed = "",
    };
    std::string text = "[";
    built.write_json(text);
    EXPECT_EQ(text,
              R"([{"state":"checking","dac":"","status":"","title":"","text":"","held":true,"button":"none",)"
              R"("bit_perfect":true,"quality":"","faults":18446744073709551615,)"
              R"("lowest_buffer_ms":18446744073709551614,"clock":"","limits":"","notify":"n",)"
              R"("check":{"title":"t","text":"x","buttons":[],"listening":true},"can_check":true,)"
              R"("dsd_on":true,"confirmed":""})");
    EXPECT_EQ(read_back(text.substr(1)), built);
}

TEST(ViewJson, WritesEveryEnumerationWord) {
    const std::pair<View::Button, const char*> buttons[] = {
        {View::Button::None, "\"none\""},
        {View::Button::OpenLoginItems, "\"open_login_items\""},
        {View::Button::OpenLocalNetwork, "\"open_local_network\""},
        {View::Button::ShowHow, "\"show_how\""},
        {View::Button::CheckDsd, "\"check_dsd\""},
    };
    for (const auto& [button, word] : buttons) {
        View built;
        built.button = button;
        EXPECT_EQ(member(json(built), "button", "bit_perfect"), word);
    }
    View built;
    built.check = CheckDialog{};
    // The numbers 0 to 6 are cast straight to actions, so the expected text also pins the
    // enumeration's order, from play = 0 to close = 6.
    for (std::uint8_t code = 0; code <= 6; ++code) {
        const auto action = static_cast<CheckButton::Action>(code);
        built.check->buttons.push_back(view::check_button(action, false));
    }
    EXPECT_EQ(member(json(built), "check", "can_check"),
              R"({"title":"","text":"","buttons":[{"action":"play","label":"Play the tone","detail":null},)"
              R"({"action":"clean","label":"Clean tone","detail":"A steady whistle, with silence behind it"},)"
              R"({"action":"noise","label":"Hiss or noise","detail":"Noise as loud as the whistle, or louder"},)"
              R"({"action":"nothing","label":"Nothing","detail":"No sound at all"},)"
              R"({"action":"stop","label":"Stop","detail":null},)"
              R"({"action":"save","label":"Save report…","detail":null},)"
              R"({"action":"close","label":"Not now","detail":null}],"listening":false})");
}

}  // namespace
}  // namespace app_bridge::testing
