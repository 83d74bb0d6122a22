#pragma once

// The running core behind the C interface. `launch` builds the runtime (2 workers and a
// blocking pool), the state its threads share and the "watch" thread, which starts the
// playback session and the renderer. `stop` takes it all down in a fixed order, each
// step with a time limit: the callback goes first, so none runs once `stop` returns;
// then an open check is closed (1 s), the tasks are cancelled, the watch thread is given
// 2 s and the runtime 2 s. A watch thread still inside a helper request then finishes
// on its own, holding what it uses.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <app_core/check.hpp>
#include <helper_link/client.hpp>
#include <runtime/cancel.hpp>
#include <runtime/oneshot.hpp>
#include <runtime/runtime.hpp>
#include <uac2/confirmed.hpp>

#include "app_bridge/app/serve.hpp"
#include "app_bridge/app/shared.hpp"
#include "app_bridge/view.hpp"

namespace app_bridge::app {

class App {
public:
    // Fails with the system's error when the runtime or the thread can't be made, and
    // with `invalid_argument` for an identity that players could be misled by: a device
    // identifier that is not a UUID, or a name with control characters (both reach
    // SSDP and HTTP texts).
    static std::expected<App, std::error_code> launch(Identity identity, helper_link::client::Client client,
                                                      uac2::confirmed::Confirmed confirmed, Notifier notifier);

    App(App&&) noexcept = default;
    App& operator=(App&&) = delete;
    // Stops the core when it still runs.
    ~App();

    void stop() &&;

    view::View view() const;
    // A check code for the session; nothing while there is no session.
    void check(app_core::check::Code code);
    // Asks the helper to give the DAC back; returns at once.
    void return_dac();
    void needs_approval(bool needs);
    // The DAC report under the header; none before a session runs and a DAC was seen.
    std::optional<std::string> report(std::string_view header) const;

private:
    App(std::shared_ptr<runtime::Runtime> runtime, runtime::oneshot::Receiver<std::monostate> done,
        std::shared_ptr<Shared> shared, helper_link::client::Client client, runtime::CancelToken token);

    void shut_down();

    std::shared_ptr<runtime::Runtime> runtime_;
    // Closed when the watch thread has left the watcher.
    std::optional<runtime::oneshot::Receiver<std::monostate>> done_;
    std::shared_ptr<Shared> shared_;
    std::optional<helper_link::client::Client> client_;
    runtime::CancelToken token_;
};

// Device identifiers are UUIDs: 8-4-4-4-12 hexadecimal digits.
bool is_uuid(std::string_view text);
// A name without characters below U+0020, from U+007F to U+009F, or bytes that are not UTF-8.
bool is_clean_name(std::string_view text);

// What closing a check needs of the session: its check codes and its check channel.
template <class Session>
concept ChecksDsd = requires(Session session) {
    session.check(app_core::check::Code::Close);
    { session.check_value().read() } -> std::convertible_to<std::optional<app_core::check::Check>>;
};

// When the session holds an open check, sends "close" once and waits until the check is
// gone or its channel closed, at most `limit`; true when a close was sent.
template <ChecksDsd Session>
bool close_check(Session& session, std::chrono::milliseconds limit) {
    auto check = session.check_value();
    if (!check.read()) return false;
    session.check(app_core::check::Code::Close);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (check.read()) {
        if (!check.wait_changed_until(deadline)) break;
    }
    return true;
}

}  // namespace app_bridge::app
