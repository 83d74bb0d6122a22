/*
 * Starts the core, passes the front end's calls to it and takes it down again. `launch` checks the
 * identity, then hands the same `Shared`, runtime and cancel token to both the detached watch
 * thread and the returned `App`. From then on the two sides meet only through these and a oneshot
 * channel whose closing tells `shut_down` that the thread is done. The calls that read or steer
 * the core need an `App` that is neither stopped nor moved from, as `shut_down` empties the
 * members they use.
 */
#include "app_bridge/app.hpp"

#include <pthread.h>

#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

#include "app_bridge/app/report.hpp"
#include "app_bridge/app/watcher.hpp"
#include "util/utf8.hpp"

namespace app_bridge::app {

namespace {

using namespace std::chrono_literals;

constexpr unsigned workers = 2;
constexpr auto check_close_limit = 1s;
constexpr auto watch_limit = 2s;
constexpr auto runtime_limit = 2s;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23, and the last 12
        // digits fill 24 to 35.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

bool is_clean_name(std::string_view text) {
    while (!text.empty()) {
        const auto c = util::utf8::first(text);
        // Tests code points, not bytes: "É" is C3 89, and its second byte, 137, would fall in the
        // refused range. An empty name passes.
        if (!c.valid || c.code < 32 || (c.code >= 127 && c.code <= 159)) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

App::App(std::shared_ptr<runtime::Runtime> runtime, runtime::oneshot::Receiver<std::monostate> done,
         std::shared_ptr<Shared> shared, helper_link::client::Client client, runtime::CancelToken token)
    : runtime_(std::move(runtime)),
      done_(std::move(done)),
      shared_(std::move(shared)),
      client_(std::move(client)),
      token_(std::move(token)) {}

std::expected<App, std::error_code> App::launch(Identity identity, helper_link::client::Client client,
                                                uac2::confirmed::Confirmed confirmed, Notifier notifier) {
    if (!is_uuid(identity.device_id) || !is_clean_name(identity.name)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    auto started = runtime::Runtime::start(workers);
    if (!started) return std::unexpected(started.error());
    std::shared_ptr<runtime::Runtime> runtime(std::move(*started));

    Snapshot start_up;
    start_up.confirmed = confirmed;
    // The view exists before the thread does, so `view` has an answer even before the first pass.
    auto shared = std::make_shared<Shared>(view::view(start_up), notifier);
    runtime::CancelToken token;
    auto [finished, done] = runtime::oneshot::channel<std::monostate>();

    Watcher watcher{runtime, shared, client, token};
    try {
        std::thread([watcher = std::move(watcher), identity = std::move(identity), confirmed = std::move(confirmed),
                     finished = std::move(finished)]() mutable {
            ::pthread_setname_np(::pthread_self(), "watch");
            Watcher::run(std::move(watcher), std::move(identity), std::move(confirmed));
            // Only now: what the watcher held is gone by the time `stop` sees the end.
            auto end = std::move(finished);
        }).detach();
    } catch (const std::system_error& failure) {
        // No thread took over the runtime, so it is shut down here, without waiting.
        runtime->shutdown(0ms);
        return std::unexpected(failure.code());
    }
    return App(std::move(runtime), std::move(done), std::move(shared), std::move(client), std::move(token));
}

App::~App() { shut_down(); }

void App::stop() && { shut_down(); }

void App::shut_down() {
    // Null after an earlier `stop` or a move, which makes the destructor's second call harmless.
    if (!runtime_) return;
    shared_->drop_notifier();
    // Must come before the cancellation, since the session has to be running to act on the close.
    // Taking the session out of its slot also turns later `check` calls into no-ops.
    if (auto session = shared_->take_session()) close_check(*session, check_close_limit);
    token_.cancel();
    (void)done_->wait(std::chrono::steady_clock::now() + watch_limit);
    runtime_->shutdown(runtime_limit);
    runtime_.reset();
    done_.reset();
    shared_.reset();
    client_.reset();
}

view::View App::view() const { return shared_->view(); }

void App::check(app_core::check::Code code) {
    shared_->with_session([code](app_core::session::Session& session) { session.check(code); });
}

void App::return_dac() {
    // The task holds its own copies, so it doesn't depend on the `App` members that `shut_down`
    // resets.
    boost::asio::post(runtime_->blocking(), [client = *client_, shared = shared_] {
        (void)client.return_dac();
        // Wakes the watcher after the request, so that its next pass asks the helper anew instead
        // of waiting out the period.
        shared->wake();
    });
}

void App::needs_approval(bool needs) {
    // Stored before the wake, so that the pass it triggers finds the new value.
    shared_->needs_approval.store(needs);
    shared_->wake();
}

std::optional<std::string> App::report(std::string_view header) const {
    // Copied out first, so the session's lock is free again before the DAC's is taken.
    const auto session = shared_->session();
    if (!session) return std::nullopt;
    return shared_->with_dac([&](const RememberedDac& remembered) -> std::optional<std::string> {
        const auto range = session->status().peek().range;
        const auto confirmed = session->confirmed().peek();
        if (!remembered.info) return std::nullopt;
        return write_report(header, *remembered.info, remembered.answers, range, confirmed);
    });
}

}  // namespace app_bridge::app
