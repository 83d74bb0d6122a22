// The view as the front end decodes it: one compact object, every key always there
// in a fixed order, an absent value written as null. Strings keep their UTF-8 bytes;
// only what JSON requires is escaped, so the text never holds a NUL byte.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app_bridge/view.hpp"

namespace app_bridge::view {
namespace {

using Action = CheckButton::Action;
using Button = View::Button;
using State = View::State;

// The front end receives these words, so changing one changes the format, even if the enumerator
// keeps its name. The switch has no default, which lets a compiler warn about a state without a
// word.
std::string_view word(State state) {
    switch (state) {
    case State::Setup:
        return "setup";
    case State::NoHelper:
        return "no_helper";
    case State::StuckHelper:
        return "stuck_helper";
    case State::WrongHelper:
        return "wrong_helper";
    case State::Network:
        return "network";
    case State::NoDac:
        return "no_dac";
    case State::Checking:
        return "checking";
    case State::Problem:
        return "problem";
    case State::Playing:
        return "playing";
    case State::Paused:
        return "paused";
    case State::Ready:
        return "ready";
    }
    // Undefined behaviour if reached: the state must be one of the enumerators above, not some
    // other number cast to the type. The same holds for the two overloads below.
    std::unreachable();
}

std::string_view word(Button button) {
    switch (button) {
    case Button::None:
        return "none";
    case Button::OpenLoginItems:
        return "open_login_items";
    case Button::OpenLocalNetwork:
        return "open_local_network";
    case Button::ShowHow:
        return "show_how";
    case Button::CheckDsd:
        return "check_dsd";
    }
    std::unreachable();
}

std::string_view word(Action action) {
    switch (action) {
    case Action::Play:
        return "play";
    case Action::Clean:
        return "clean";
    case Action::Noise:
        return "noise";
    case Action::Nothing:
        return "nothing";
    case Action::Stop:
        return "stop";
    case Action::Save:
        return "save";
    case Action::Close:
        return "close";
    }
    std::unreachable();
}

// Appends `text` as a quoted JSON string. It doesn't check the UTF-8, so the output is valid only
// if the input is.
void string(std::string& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, the bytes of a non-ASCII character are negative. Without this cast
        // they would pass the `< 0x20` test below and be escaped with a wrong index into `hex`.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// An empty string is a value and gives "", which the reader can tell from null.
void string_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        string(out, *text);
    } else {
        out += "null";
    }
}

void boolean(std::string& out, bool value) { out += value ? "true" : "false"; }

void number(std::string& out, std::uint64_t value) {
    char digits[20];  // 2^64 - 1 has 20 digits
    // The buffer fits the largest value, so the conversion can't fail. A reader that keeps numbers
    // as doubles loses exactness above 2^53, which a saturated fault count exceeds.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// `,"name":`, or without the comma for an object's first member.
void key(std::string& out, std::string_view name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    // Written without escaping, so a name must hold no quote, backslash or control character. The
    // callers here pass plain literals.
    out += name;
    out += "\":";
}

// Each key call must be followed by exactly one value, and the first key of an object must say so,
// or the commas come out wrong.
void write_check(std::string& out, const CheckDialog& dialog) {
    out += '{';
    key(out, "title", true);
    string(out, dialog.title);
    key(out, "text");
    string(out, dialog.text);
    key(out, "buttons");
    out += '[';
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        const auto& button = dialog.buttons[i];
        // The comma goes before each button but the first, so an empty list gives [].
        if (i > 0) out += ',';
        out += '{';
        key(out, "action", true);
        string(out, word(button.action));
        key(out, "label");
        string(out, button.label);
        key(out, "detail");
        string_or_null(out, button.detail);
        out += '}';
    }
    out += ']';
    key(out, "listening");
    boolean(out, dialog.listening);
    out += '}';
}

}  // namespace

// Appends to `out` without clearing it, so text already there stays in front of the object. A new
// field needs its key and its value written together, before the closing brace.
void View::write_json(std::string& out) const {
    out += '{';
    key(out, "state", true);
    string(out, word(state));
    key(out, "dac");
    string(out, dac);
    key(out, "status");
    string(out, status);
    key(out, "title");
    string(out, title);
    key(out, "text");
    string(out, text);
    key(out, "held");
    boolean(out, held);
    key(out, "button");
    // The button goes out as its word, "none" included, so this key holds a string even when there
    // is nothing to press.
    string(out, word(button));
    key(out, "bit_perfect");
    boolean(out, bit_perfect);
    key(out, "quality");
    string(out, quality);
    key(out, "faults");
    number(out, faults);
    key(out, "lowest_buffer_ms");
    number(out, lowest_buffer_ms);
    key(out, "clock");
    string(out, clock);
    key(out, "limits");
    string(out, limits);
    key(out, "notify");
    string_or_null(out, notify);
    key(out, "check");
    // The dialog is a nested object while a check exists, finished ones included, and null
    // otherwise.
    if (check) {
        write_check(out, *check);
    } else {
        out += "null";
    }
    key(out, "can_check");
    boolean(out, can_check);
    key(out, "dsd_on");
    boolean(out, dsd_on);
    key(out, "confirmed");
    string(out, confirmed);
    out += '}';
}

}  // namespace app_bridge::view
