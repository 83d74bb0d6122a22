// The core's own writer against the front end's decoder: every view that the core can
// write decodes to the same fields.

#include <app_bridge/view.hpp>

#include <gtest/gtest.h>

#include <limits>

#include "tray_app/model/panel_view.hpp"

namespace tray_app {
namespace {

using CoreView = app_bridge::view::View;
using CoreButton = app_bridge::view::CheckButton;

// The length is passed along so that a zero byte inside the text does not end it; the second test
// puts one before the final "z" of `dac`.
QString text(const std::string& core) { return QString::fromUtf8(core.data(), static_cast<qsizetype>(core.size())); }

// Keeps an absent text apart from one that is present but empty.
std::optional<QString> text(const std::optional<std::string>& core) {
    if (!core) return std::nullopt;
    return text(*core);
}

// Maps by name, so the two enums need not number their actions alike. Without a default case,
// compilers can warn about an enumerator that has no line here.
CheckView::Action action(CoreButton::Action core) {
    switch (core) {
        case CoreButton::Action::Play: return CheckView::Action::play;
        case CoreButton::Action::Clean: return CheckView::Action::clean;
        case CoreButton::Action::Noise: return CheckView::Action::noise;
        case CoreButton::Action::Nothing: return CheckView::Action::nothing;
        case CoreButton::Action::Stop: return CheckView::Action::stop;
        case CoreButton::Action::Save: return CheckView::Action::save;
        case CoreButton::Action::Close: return CheckView::Action::close;
    }
    // Reached by any value that the switch does not list.
    return CheckView::Action::open;
}

// What the decoded view must hold: the core's fields, one by one.
PanelView expected(const CoreView& core) {
    std::optional<CheckView> check;
    if (core.check) {
        check = CheckView{.title = text(core.check->title), .text = text(core.check->text), .buttons = {},
                          .listening = core.check->listening};
        for (const auto& button : core.check->buttons) {
            check->buttons.push_back({action(button.action), text(button.label), text(button.detail)});
        }
    }
    // State and button are converted by number, unlike the check's actions, so both sides must
    // number these two enums in the same way.
    return PanelView{
        .state = static_cast<PanelView::State>(core.state),
        .dac = text(core.dac),
        .status = text(core.status),
        .title = text(core.title),
        .text = text(core.text),
        .held = core.held,
        .button = static_cast<PanelView::Button>(core.button),
        .bitPerfect = core.bit_perfect,
        .quality = text(core.quality),
        .faults = core.faults,
        .lowestBufferMs = core.lowest_buffer_ms,
        .clock = text(core.clock),
        .limits = text(core.limits),
        .notify = text(core.notify),
        .check = check,
        .canCheck = core.can_check,
        .dsdOn = core.dsd_on,
        .confirmed = text(core.confirmed),
    };
}

TEST(ViewRoundTrip, EveryStateAndButtonOfTheCoreDecodes) {
    // Relies on the states being numbered without gaps from 0 and on Ready being the last; a state
    // added after it would not be visited.
    for (int state = 0; state <= static_cast<int>(CoreView::State::Ready); ++state) {
        CoreView core;
        core.state = static_cast<CoreView::State>(state);
        // The remainders vary the other fields along with the state. State 0 gets button 0, held
        // and bit-perfect, without a check on offer; state 1 gets button 1 and the opposite of all
        // three flags.
        core.button = static_cast<CoreView::Button>(state % 5);
        core.held = state % 2 == 0;
        core.bit_perfect = state % 3 == 0;
        core.can_check = state % 2 == 1;
        core.faults = static_cast<std::uint64_t>(state);
        core.dac = "ACME DAC";
        // A fresh string in each pass, so no text from an earlier view can be in it.
        std::string json;
        core.write_json(json);
        const auto decoded = decodePanelView(json);
        // Must be an ASSERT, since the lines after it dereference the result; a failure ends the
        // whole test, and the message shows the JSON.
        ASSERT_TRUE(decoded) << decoded.error().text() << "\n" << json;
        EXPECT_EQ(*decoded, expected(core)) << json;
    }
}

TEST(ViewRoundTrip, TextsCountersAndTheCheckComeThroughExactly) {
    // The `dac` text mixes quotes, a backslash, control characters and multi-byte UTF-8. Its
    // literals are split because a hex escape swallows every hex digit after it: "\x01f" would be
    // one character. The zero byte is added separately, as a std::string built from a literal
    // stops at the first one. The largest 64-bit fault count would be rounded by a reader that
    // went through a double.
    CoreView core{
        .state = CoreView::State::Checking,
        .dac = std::string("q\"b\\s/t\te\x01" "f\x1F" "d\x7F" "n\xC3\xA9" "\xE2\x80\xA6" "c\b\f\n\r") + '\0' + "z",
        .status = "Checking, DAC in use",
        .title = "Checking your DAC",
        .text = "Answer in the window that is open.",
        .held = true,
        .button = CoreView::Button::CheckDsd,
        .bit_perfect = false,
        .quality = "Interrupted 18446744073709551615 times since it started",
        .faults = std::numeric_limits<std::uint64_t>::max(),
        .lowest_buffer_ms = 63,
        .clock = "44.1 kHz",
        .limits = "",
        .notify = "This DSD64 isn't supported. Let your player convert it.",
        .check = app_bridge::view::CheckDialog{.title = "What did you hear?", .text = "The tone has ended.",
                                               .buttons = {}, .listening = false},
        .can_check = true,
        .dsd_on = true,
        .confirmed = "2d87:c002:0100:be 1234:abcd:0001:le",
    };
    // One button for each action, provided that Close stays the last, with the flag to
    // `check_button` alternating.
    for (int code = 0; code <= static_cast<int>(CoreButton::Action::Close); ++code) {
        const auto each = static_cast<CoreButton::Action>(code);
        core.check->buttons.push_back(app_bridge::view::check_button(each, code % 2 == 0));
    }
    // The full list has to come first, because clearing it changes the shared `core`; the second
    // pass then covers a check without buttons.
    for (const bool withButtons : {true, false}) {
        if (!withButtons) core.check->buttons.clear();
        std::string json;
        core.write_json(json);
        const auto decoded = decodePanelView(json);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, expected(core));
    }
}

}  // namespace
}  // namespace tray_app
