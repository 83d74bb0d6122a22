#pragma once

// Everything the panel shows, gathered by the watcher on each pass and turned into the
// view. Plain data: the watcher fills it from the helper's answers and the session's
// published values, and tests write it out by hand.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <app_core/check.hpp>
#include <app_core/session.hpp>
#include <helper_link/message.hpp>
#include <uac2/confirmed.hpp>

namespace app_bridge::app {

// What the watcher knows of the helper after asking it for the DAC.
struct HelperState {
    // The helper answered, with or without a DAC.
    struct Running {
        friend bool operator==(Running, Running) = default;
    };
    // Asking failed for another reason than those below, and no approval is pending;
    // `elapsed` counts from the first failure of the current run of failures.
    struct Unreachable {
        std::chrono::steady_clock::duration elapsed{};
        friend bool operator==(Unreachable, Unreachable) = default;
    };
    // Asking failed while the user's approval of the helper is pending.
    struct NeedsApproval {
        friend bool operator==(NeedsApproval, NeedsApproval) = default;
    };
    // Another copy of the app owns the helper.
    struct AlreadyOpen {
        friend bool operator==(AlreadyOpen, AlreadyOpen) = default;
    };
    // The helper didn't understand the request: it is from another version.
    struct WrongHelper {
        friend bool operator==(WrongHelper, WrongHelper) = default;
    };

    using Kind = std::variant<Running, Unreachable, NeedsApproval, AlreadyOpen, WrongHelper>;
    Kind kind;

    friend bool operator==(const HelperState&, const HelperState&) = default;
};

struct Snapshot {
    uac2::confirmed::Confirmed confirmed;
    // None when the helper has no DAC or did not answer.
    std::optional<helper_link::message::DacInfo> dac;
    // Why the renderer can't run, while it can't.
    std::optional<std::string> server_problem;
    std::optional<app_core::check::Check> check;
    app_core::session::Detail detail;
    // The empty report unless the helper runs and answered the report request.
    helper_link::message::Report report;
    // Before the helper was first asked it counts as unreachable for no time yet, so a
    // snapshot with only the confirmed list gives the start-up view.
    HelperState helper{HelperState::Unreachable{}};
    // The transport is in PAUSED_PLAYBACK.
    bool paused = false;
    // The renderer's announcements went out but were not heard back.
    bool unheard = false;
};

}  // namespace app_bridge::app
