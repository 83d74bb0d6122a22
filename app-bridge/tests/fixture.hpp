/*
 * Builds the input of the view's tests and reads the output back. A DacInfo from dac() goes into
 * idle(), and holding() and refused() start from that snapshot and change only what their case
 * needs, so a new default in idle() reaches both. read_back() goes the other way, from JSON text
 * to a View, and throws on a missing key, an unknown word or a wrong type instead of filling in a
 * default.
 */
#pragma once

// DACs and snapshots for the view's tests, and the view read back from its JSON by a
// library that had no part in writing it.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <app_bridge/view.hpp>
#include <nlohmann/json.hpp>
#include <uac2/testing/builder.hpp>

namespace app_bridge::view {
// GoogleTest finds this through the argument's namespace, so it must stay in the one that declares
// View; a failed comparison then prints JSON.
inline void PrintTo(const View& view, std::ostream* out) {
    std::string text;
    view.write_json(text);
    *out << text;
}
}  // namespace app_bridge::view

namespace app_bridge::testing {

using app::HelperState;
using app::Snapshot;
using app_core::session::Reason;
using dsd_codec::Format;
using helper_link::message::DacInfo;

// PCM 16, 24 and 32 bit and raw DSD; DSD64 and DSD128 fit these clock rates.
inline const std::vector<std::uint32_t> rates_to_192k = {44100, 48000, 88200, 96000, 176400, 192000};

// Test DAC 1234:abcd release 0001.
inline DacInfo dac(std::vector<std::uint32_t> rates = rates_to_192k,
                   uac2::testing::Dac hardware = uac2::testing::typical(), std::string name = "Test DAC") {
    // The descriptor is built from the hardware while the clock rates are passed beside it, so a
    // test can vary one without the other.
    return DacInfo{.vendor_id = 0x1234,
                   .product_id = 0xabcd,
                   .release = 0x0001,
                   .name = std::move(name),
                   .descriptor = uac2::testing::configuration(hardware),
                   .rates = std::move(rates)};
}

// Replaces the list of settings, so that 16 and 24 bit PCM are the only ones and raw DSD has none
// to use.
inline uac2::testing::Dac pcm_only() {
    uac2::testing::Dac hardware;
    hardware.alts = {uac2::testing::pcm(2, 16), uac2::testing::pcm(3, 24)};
    return hardware;
}

// Another model, so that every list has something in it.
inline const std::string other_model = "0abc:0def:0100:le";
// The ids must stay equal to those dac() fills in, written as four hex digits each, or this entry
// names another model than the test DAC.
inline const std::string test_dac_be = "1234:abcd:0001:be";

// The helper answers with the test DAC, the system has it, nothing plays.
inline Snapshot idle(DacInfo info = dac(), std::string confirmed = other_model) {
    // Fields not set here keep the defaults of Snapshot, with no stream format and no reason
    // filled in.
    Snapshot snapshot;
    snapshot.confirmed = uac2::confirmed::Confirmed::parse(confirmed);
    snapshot.dac = std::move(info);
    snapshot.helper = {HelperState::Running{}};
    return snapshot;
}

// The helper holds the DAC for a stream of this format.
inline Snapshot holding(Format format, bool streaming, std::string confirmed = other_model) {
    Snapshot snapshot = idle(dac(), std::move(confirmed));
    snapshot.report.held = true;
    snapshot.report.streaming = streaming;
    snapshot.detail.format = format;
    // A PCM clock runs at the sample rate. Raw DSD packs 32 one-bit samples of a channel into each
    // frame, so DSD64 at 2822400 needs a clock of 88200, and DSD128 at 5644800 needs 176400.
    snapshot.detail.clock = format.pcm ? format.rate : format.rate / 32;
    return snapshot;
}

// The defaults serve reasons that carry neither a format nor a text.
inline Reason because(Reason::Kind kind, Format format = {}, std::string text = {}) {
    return Reason{.kind = kind, .format = format, .text = std::move(text)};
}

// Only the reason differs from idle(): the report isn't marked held or streaming here.
inline Snapshot refused(Reason reason, DacInfo info = dac(), std::string confirmed = other_model) {
    Snapshot snapshot = idle(std::move(info), std::move(confirmed));
    snapshot.detail.reason = std::move(reason);
    return snapshot;
}

// The results stay empty; the two numbers go into the stage pair in the order given.
inline app_core::check::Check check(std::uint8_t stage, std::uint8_t detail) {
    return app_core::check::Check{.results = {}, .stage = {stage, detail}};
}

// A stream's format, unlike uac2::testing::pcm, which describes a setting of the DAC and takes
// other arguments.
constexpr Format pcm(std::uint32_t rate, std::uint8_t bits) { return Format{.rate = rate, .pcm = true, .bits = bits}; }
// The rate counts one-bit samples, 2822400 for DSD64, which is what holding() divides; bits stays
// 0 because the word size means nothing here.
constexpr Format dsd(std::uint32_t rate) { return Format{.rate = rate, .pcm = false, .bits = 0}; }

// The JSON text read back into a View, each enumeration word mapped by its own table.
inline view::View read_back(const std::string& text) {
    using view::CheckButton;
    using view::View;
    // These tables are written out by hand, so a word changed only in the view's writer makes at()
    // throw. A new state, button or action needs its entry here before a test can read it back.
    static const std::map<std::string, View::State> states = {
        {"setup", View::State::Setup},       {"no_helper", View::State::NoHelper},
        {"stuck_helper", View::State::StuckHelper}, {"wrong_helper", View::State::WrongHelper},
        {"network", View::State::Network},   {"no_dac", View::State::NoDac},
        {"checking", View::State::Checking}, {"problem", View::State::Problem},
        {"playing", View::State::Playing},   {"paused", View::State::Paused},
        {"ready", View::State::Ready}};
    static const std::map<std::string, View::Button> buttons = {
        {"none", View::Button::None},
        {"open_login_items", View::Button::OpenLoginItems},
        {"open_local_network", View::Button::OpenLocalNetwork},
        {"show_how", View::Button::ShowHow},
        {"check_dsd", View::Button::CheckDsd}};
    static const std::map<std::string, CheckButton::Action> actions = {
        {"play", CheckButton::Action::Play},       {"clean", CheckButton::Action::Clean},
        {"noise", CheckButton::Action::Noise},     {"nothing", CheckButton::Action::Nothing},
        {"stop", CheckButton::Action::Stop},       {"save", CheckButton::Action::Save},
        {"close", CheckButton::Action::Close}};
    // Null becomes no value, while an empty string stays a value, so a test can tell the two
    // apart.
    const auto optional_text = [](const nlohmann::json& value) -> std::optional<std::string> {
        if (value.is_null()) return std::nullopt;
        return value.get<std::string>();
    };
    // Exact only if the parser kept it as an unsigned 64-bit number.
    const auto count = [](const nlohmann::json& value) {
        // The parser keeps -1 as a signed number and 3.0 or 18446744073709551616 as floating
        // point; get would convert them silently, so they are turned down first.
        if (!value.is_number_unsigned()) throw std::runtime_error("not an unsigned number");
        return value.get<std::uint64_t>();
    };

    // Malformed text throws here, before any field is read.
    const auto json = nlohmann::json::parse(text);
    // at() throws on a missing key, whereas operator[] on a const object has no defined result for
    // one. Keys that View doesn't know go unnoticed.
    View out{
        .state = states.at(json.at("state").get<std::string>()),
        .dac = json.at("dac").get<std::string>(),
        .status = json.at("status").get<std::string>(),
        .title = json.at("title").get<std::string>(),
        .text = json.at("text").get<std::string>(),
        .held = json.at("held").get<bool>(),
        .button = buttons.at(json.at("button").get<std::string>()),
        .bit_perfect = json.at("bit_perfect").get<bool>(),
        .quality = json.at("quality").get<std::string>(),
        .faults = count(json.at("faults")),
        .lowest_buffer_ms = count(json.at("lowest_buffer_ms")),
        .clock = json.at("clock").get<std::string>(),
        .limits = json.at("limits").get<std::string>(),
        .notify = optional_text(json.at("notify")),
        .check = std::nullopt,
        .can_check = json.at("can_check").get<bool>(),
        .dsd_on = json.at("dsd_on").get<bool>(),
        .confirmed = json.at("confirmed").get<std::string>(),
    };
    // A null check leaves the optional empty, meaning no dialog; the key itself must still be
    // present.
    if (const auto& check = json.at("check"); !check.is_null()) {
        view::CheckDialog dialog{.title = check.at("title").get<std::string>(),
                                 .text = check.at("text").get<std::string>(),
                                 .buttons = {},
                                 .listening = check.at("listening").get<bool>()};
        // Buttons keep the order of the JSON array, so comparing two views compares their order as
        // well.
        for (const auto& button : check.at("buttons"))
            dialog.buttons.push_back({actions.at(button.at("action").get<std::string>()),
                                      button.at("label").get<std::string>(), optional_text(button.at("detail"))});
        out.check = std::move(dialog);
    }
    return out;
}

}  // namespace app_bridge::testing
