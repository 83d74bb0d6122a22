#pragma once

// The panel's whole state, every changing text already written, so that the front end
// only lays it out. `view` is a pure function of the watcher's snapshot; `write_json`
// gives the text the front end decodes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dsd_codec/format.hpp>
#include <uac2/caps.hpp>

#include "app_bridge/app/snapshot.hpp"

namespace app_bridge::view {

struct CheckButton {
    // In code order, 0 to 6.
    enum class Action : std::uint8_t { Play, Clean, Noise, Nothing, Stop, Save, Close };

    Action action = Action::Close;
    std::string label;
    std::optional<std::string> detail;

    friend bool operator==(const CheckButton&, const CheckButton&) = default;
};

// The native-DSD check's window.
struct CheckDialog {
    std::string title;
    std::string text;
    std::vector<CheckButton> buttons;
    bool listening = false;  // the tone plays and the user is asked what is heard

    friend bool operator==(const CheckDialog&, const CheckDialog&) = default;
};

// The fields in the order the JSON text gives them.
struct View {
    enum class State : std::uint8_t {
        Setup,
        NoHelper,
        StuckHelper,
        WrongHelper,
        Network,
        NoDac,
        Checking,
        Problem,
        Playing,
        Paused,
        Ready,
    };
    // The panel's suggested action.
    enum class Button : std::uint8_t { None, OpenLoginItems, OpenLocalNetwork, ShowHow, CheckDsd };

    State state = State::NoHelper;
    std::string dac;     // the DAC's name, or the product's while no DAC is known
    std::string status;  // the status word with who has the DAC
    std::string title;
    std::string text;
    bool held = false;  // the helper has taken the DAC from the system
    Button button = Button::None;
    bool bit_perfect = false;
    std::string quality;
    std::uint64_t faults = 0;
    std::uint64_t lowest_buffer_ms = 0;
    std::string clock;
    std::string limits;
    std::optional<std::string> notify;  // the message of a "Track not played" notification
    std::optional<CheckDialog> check;
    bool can_check = false;
    bool dsd_on = false;
    std::string confirmed;  // the confirmed list's text, which the front end stores

    // Appends the view as one compact JSON object.
    void write_json(std::string& out) const;

    friend bool operator==(const View&, const View&) = default;
};

// What the view reads from the DAC's description and the confirmed list alone. Parsing
// the description is most of a view's work, so the watcher keeps this while both stay.
struct DacSetup {
    std::optional<uac2::caps::Capabilities> caps;  // with the confirmed DSD order
    bool checkable = false;                        // the list lets the check run on it
    std::string limits;
    std::string confirmed;  // the list's text
};

DacSetup dac_setup(const uac2::confirmed::Confirmed& confirmed, const std::optional<helper_link::message::DacInfo>& dac);

View view(const app::Snapshot& snapshot, const DacSetup& setup);
// The same with the setup read from the snapshot.
View view(const app::Snapshot& snapshot);

// "DSD64", "PCM 44.1 kHz". A DSD format's rate is its 1-bit rate.
std::string rate_label(dsd_codec::Format format);
// "24-bit", "native, 2.8 MHz".
std::string format_label(dsd_codec::Format format);
// The first character upper-cased by the full Unicode rule ("ß" gives "SS"), the rest
// as it is.
std::string capitalize(std::string_view text);
// A button of the check's window; "close" reads differently once the check has finished.
CheckButton check_button(CheckButton::Action action, bool finished);

}  // namespace app_bridge::view
