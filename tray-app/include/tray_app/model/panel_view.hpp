#pragma once

// The panel's whole state as the core publishes it, decoded from the core's view JSON.
// One decoder reads it, for the running app and for the drawn screens alike. It is
// strict: every whole number must be an exact integer in range and every enumeration
// word one of its own, so a view that the front end can't take as it stands is refused
// instead of guessed at. Keys are matched after the snake-case conversion, so
// "lowest_buffer_ms" fills `lowestBufferMs`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>

namespace tray_app {

struct CheckView {
    // The words that the core's check takes; "save" never goes to the core, the front
    // end saves the report itself.
    enum class Action { open, play, clean, noise, nothing, stop, save, close };

    struct Button {
        Action action;
        QString label;
        std::optional<QString> detail;
        bool operator==(const Button&) const = default;
    };

    QString title;
    QString text;
    std::vector<Button> buttons;
    bool listening;  // the test tone is playing and the user is asked what is heard
    bool operator==(const CheckView&) const = default;
};

struct PanelView {
    enum class State {
        setup, noHelper, stuckHelper, wrongHelper, network, noDac, checking, problem, playing, paused, ready
    };
    enum class Button { none, openLoginItems, openLocalNetwork, showHow, checkDsd };

    State state;
    QString dac;
    QString status;
    QString title;
    QString text;
    bool held;  // the helper holds the DAC
    Button button;
    bool bitPerfect;
    QString quality;
    std::uint64_t faults;
    std::uint64_t lowestBufferMs;
    QString clock;
    QString limits;
    std::optional<QString> notify;
    std::optional<CheckView> check;
    bool canCheck;
    bool dsdOn;
    QString confirmed;
    bool operator==(const PanelView&) const = default;
};

// The words of the view JSON ("no_helper", "check_dsd", "nothing").
std::string_view rawValue(PanelView::State state);
std::string_view rawValue(PanelView::Button button);
std::string_view rawValue(CheckView::Action action);

struct ViewDecodeError {
    enum class Kind {
        notJson,      // the text does not parse
        missing,      // a required key is absent
        wrongType,    // a value of another JSON type (null for a required key included)
        unknownWord,  // an enumeration word that is not one of its own
        badNumber,    // not an exact integer from 0 to 2^64 - 1
    };
    Kind kind;
    std::string where;  // the key's path in the view ("check.buttons[1].action"); empty for the whole
    std::string text() const;
};

using ViewDecoding = std::expected<PanelView, ViewDecodeError>;

ViewDecoding decodePanelView(std::string_view json);
// A view that a larger document holds, already parsed.
ViewDecoding decodePanelViewValue(const nlohmann::ordered_json& value);

// The key conversion that the decoder applies: "lowest_buffer_ms" gives
// "lowestBufferMs"; leading and trailing underscores stay, a key of one word is unchanged.
std::string convertFromSnakeCase(std::string_view key);

}  // namespace tray_app
