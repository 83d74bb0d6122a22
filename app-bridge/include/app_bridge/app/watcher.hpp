#pragma once

// The body of the core's "watch" thread. It starts the playback session and the app
// task, then, for as long as the core runs, gathers everything the panel shows into one
// snapshot, turns it into the view and calls the front end back when the view changed.
// Each pass asks the helper for its DAC and its report together (blocking this thread for
// up to a request's deadline each), reads the session's and the renderer's latest values, and
// keeps the last DAC seen with its check answers for the DAC report. Between passes it
// waits for whatever comes first: a value not yet seen on any of its channels, a wake-up,
// the token's cancellation, or a second.
//
// `Follower` is the loop's state and logic, free of threads and of the runtime, so that
// tests drive it pass by pass with a helper, a clock and channels of their own.

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <app_core/check.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <app_core/session.hpp>
#include <helper_link/client.hpp>
#include <helper_link/message.hpp>
#include <helper_link/output_error.hpp>
#include <runtime/cancel.hpp>
#include <runtime/runtime.hpp>
#include <runtime/watch.hpp>
#include <uac2/confirmed.hpp>
#include <upnp_renderer/transport.hpp>

#include "app_bridge/app/serve.hpp"
#include "app_bridge/app/shared.hpp"
#include "app_bridge/view.hpp"

namespace app_bridge::app {

// What the watcher asks of the helper: its DAC and its report, in one go.
struct HelperLink {
    std::function<helper_link::client::DacAndReport()> ask;

    static HelperLink over(helper_link::client::Client client);
};

// The latest values the watcher follows, each reader remembering what it has seen.
struct Sources {
    runtime::watch::Receiver<app_core::session::Detail> detail;
    runtime::watch::Receiver<upnp_renderer::transport::Status> status;
    runtime::watch::Receiver<std::optional<app_core::check::Check>> check;
    runtime::watch::Receiver<uac2::confirmed::Confirmed> confirmed;
    runtime::watch::Receiver<bool> unheard;
    runtime::watch::Receiver<ServerProblem> problem;
};

class Follower {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `dac_changed` is called in a pass whose DAC differs from the last pass's, before the
    // view shows it, so that the session learns the DAC as soon as the panel does.
    Follower(std::shared_ptr<Shared> shared, HelperLink helper, Sources sources, uac2::confirmed::Confirmed confirmed,
             Clock now = [] { return std::chrono::steady_clock::now(); }, std::function<void()> dac_changed = [] {});

    // One pass: ask the helper, gather the snapshot, keep the DAC and its answers, publish
    // the view (the front end is called back only when it changed).
    void pass();

    // Blocks until the token is cancelled, the shared wake-up is given (also before this
    // call), a channel has a value not yet seen, or `period` has passed. A channel whose
    // sender is gone no longer counts.
    void wait(const runtime::CancelToken& token, std::chrono::milliseconds period);

    // The snapshot of the last pass.
    const Snapshot& snapshot() const { return snapshot_; }

private:
    HelperState helper_state(const helper_link::OutputError& error);
    void remember(const std::optional<helper_link::message::DacInfo>& dac,
                  const std::optional<app_core::check::Check>& check);

    std::shared_ptr<Shared> shared_;
    HelperLink helper_;
    // Runs the waits of `wait` on this thread alone.
    boost::asio::io_context waits_;
    // One for each wait of `wait`: the channels of `Sources`, the shared wake-up and the token.
    std::array<boost::asio::cancellation_signal, 8> stops_;
    Sources sources_;
    runtime::watch::Receiver<std::monostate> woken_;
    Clock now_;
    std::function<void()> dac_changed_;
    Snapshot snapshot_;
    // Made from the snapshot's DAC and confirmed list, and again only when either changes.
    std::optional<view::DacSetup> setup_;
    // The first failure of the current run of failures to reach the helper.
    std::optional<std::chrono::steady_clock::time_point> first_failure_;
    // The check answers last taken over, none while no check is there.
    std::optional<Answers> seen_answers_;
    // The check that was there when another DAC came: its answers are the old DAC's, so
    // none of them are kept, until that check is gone or a new one starts.
    bool check_of_old_dac_ = false;
};

// What the "watch" thread is given.
struct Watcher {
    // Shared with the App: the thread may outlive `App::stop` while a request to the
    // helper finishes, and must then still own the runtime it last used.
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<Shared> shared;
    helper_link::client::Client client;
    runtime::CancelToken token;

    // Starts the session and the app task, then follows until the token is cancelled.
    static void run(Watcher watcher, Identity identity, uac2::confirmed::Confirmed confirmed);
};

}  // namespace app_bridge::app
