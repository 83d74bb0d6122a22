/*
 * Runs the loop that keeps the app's view current. Each turn asks the helper for the DAC and its
 * report, reads the latest values of the session and the network renderer, and publishes a view
 * built from them through the shared state. It then sleeps until a followed value changes, another
 * thread wakes it, the token is cancelled or a second passes. The session must exist before the
 * loop starts, since the receivers that the loop reads and waits on come from it.
 */
#include "app_bridge/app/watcher.hpp"

#include <memory>
#include <utility>
#include <variant>

#include <app_core/source.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <upnp_renderer/ssdp/run.hpp>

#include "app_bridge/view.hpp"

namespace app_bridge::app {

namespace asio = boost::asio;
using app_core::check::Check;
using helper_link::OutputError;
using helper_link::message::DacInfo;

namespace {

bool same_model(const DacInfo& a, const DacInfo& b) {
    return a.vendor_id == b.vendor_id && a.product_id == b.product_id && a.release == b.release;
}

// A check just opened: ready for its first tone, nothing answered yet.
bool starts_afresh(const Check& check) {
    return check.stage[0] == static_cast<std::uint8_t>(app_core::check::Stage::Ready) && check.results.empty();
}

}  // namespace

HelperLink HelperLink::over(helper_link::client::Client client) {
    return {[client] { return client.dac_and_report(); }};
}

// The initialiser of `woken_` reads the member `shared_`, because the parameter has been moved
// from by then; `shared_` must therefore stay declared ahead of `woken_`.
Follower::Follower(std::shared_ptr<Shared> shared, HelperLink helper, Sources sources,
                   uac2::confirmed::Confirmed confirmed, Clock now, std::function<void()> dac_changed)
    : shared_(std::move(shared)),
      helper_(std::move(helper)),
      sources_(std::move(sources)),
      woken_(shared_->wake_reader()),
      now_(std::move(now)),
      dac_changed_(std::move(dac_changed)) {
    snapshot_.confirmed = std::move(confirmed);
}

HelperState Follower::helper_state(const OutputError& error) {
    // By the texts, which the helper may also send as plain text.
    if (text(error) == text(OutputError(OutputError::Kind::InUse))) return {HelperState::AlreadyOpen{}};
    if (text(error) == text(OutputError(OutputError::Kind::NotUnderstood))) return {HelperState::WrongHelper{}};
    // Tested after the two specific errors, so a helper that did answer is reported as such even
    // while approval is pending.
    if (shared_->needs_approval.load()) return {HelperState::NeedsApproval{}};
    const auto now = now_();
    // Kept from the first of a run of failures: one at 10 s gives a duration of 0, the next at 13
    // s gives 3 s.
    if (!first_failure_) first_failure_ = now;
    return {HelperState::Unreachable{now - *first_failure_}};
}

void Follower::pass() {
    auto [dac, report] = helper_.ask();
    std::optional<DacInfo> info;
    if (dac) {
        snapshot_.helper = {HelperState::Running{}};
        info = std::move(*dac);
    } else {
        snapshot_.helper = helper_state(dac.error());
    }
    const bool running = std::holds_alternative<HelperState::Running>(snapshot_.helper.kind);
    // Any other state ends the run of failures, pending approval included, so a later failure
    // counts from zero again.
    if (!std::holds_alternative<HelperState::Unreachable>(snapshot_.helper.kind)) first_failure_.reset();

    // Emptied first, so that a report from an earlier pass doesn't linger once the helper fails or
    // gives none.
    snapshot_.report = {};
    if (running && report) snapshot_.report = *report;
    auto check = sources_.check.read();
    auto confirmed = sources_.confirmed.read();
    remember(info, check);
    // Compares with the previous pass, so this and the setup below must come before the snapshot
    // takes the new values. Unplugging counts as a change too.
    const bool same_dac = info == snapshot_.dac;
    if (!same_dac) dac_changed_();
    // Rebuilt only when one of its inputs changed; the first pass fills it, which the dereference
    // at the end relies on.
    if (!setup_ || !same_dac || confirmed != snapshot_.confirmed) setup_ = view::dac_setup(confirmed, info);
    snapshot_.confirmed = std::move(confirmed);
    snapshot_.dac = std::move(info);
    snapshot_.check = std::move(check);
    snapshot_.detail = sources_.detail.read();
    snapshot_.paused = sources_.status.read().state == upnp_renderer::transport::TransportState::PausedPlayback;
    snapshot_.server_problem = sources_.problem.read();
    snapshot_.unheard = sources_.unheard.read();
    shared_->publish(view::view(snapshot_, *setup_));
}

// Without a DAC the remembered one stays, so a report can still describe it after unplugging. The
// same model plugged in again keeps its answers; another model clears them.
void Follower::remember(const std::optional<DacInfo>& dac, const std::optional<Check>& check) {
    shared_->with_dac([&](RememberedDac& remembered) {
        bool another = false;
        if (dac) {
            if (!remembered.info || !same_model(*remembered.info, *dac)) {
                // The first DAC ever seen replaces nothing, so a check already open isn't taken
                // for an old one's.
                another = remembered.info.has_value();
                remembered.answers.clear();
            }
            remembered.info = *dac;
        }
        if (!check) {
            seen_answers_.reset();
            check_of_old_dac_ = false;
            return;
        }
        // The session ends a check on a DAC that went, a second later at most; answers
        // given meanwhile, or already in it now, belong to the old DAC.
        if (another) {
            check_of_old_dac_ = true;
        } else if (check_of_old_dac_ && starts_afresh(*check)) {
            check_of_old_dac_ = false;
        }
        // Answers [x] given on DAC A are only marked as seen once B replaces it. When a check then
        // starts afresh, its empty results differ from [x] and are stored, and later answers count
        // for B.
        if (check_of_old_dac_ || (seen_answers_ && *seen_answers_ == check->results)) {
            seen_answers_ = check->results;
            return;
        }
        seen_answers_ = check->results;
        remembered.answers = check->results;
    });
}

void Follower::wait(const runtime::CancelToken& token, std::chrono::milliseconds period) {
    // Every wait below completes: the first to end cancels the rest, and the second `run`
    // returns once all have. Nothing runs here but this thread. The period is the context's
    // own limit rather than a timer, so that this thread sleeps on a condition variable,
    // without a reactor's descriptors to set up for every pass.
    std::size_t used = 0;
    bool ended = false;
    const auto end = [&] {
        // Cancelling makes the other handlers run, and each calls this again; only the first call
        // emits.
        if (ended) return;
        ended = true;
        for (std::size_t i = 0; i < used; ++i) stops_[i].emit(asio::cancellation_type::all);
    };
    const auto handler = [&](auto&&...) { end(); };
    const auto next_slot = [&] {
        // One signal for each wait: up to seven receivers and the token, so `stops_` needs room
        // for eight.
        auto slot = stops_[used++].slot();
        slot.clear();  // a handler left from an earlier pass's wait that completed at once
        return slot;
    };
    const auto follow = [&](auto& receiver) {
        // A closed receiver has nothing more to wait for, but one with an unread change is still
        // followed so that its last value gets a pass.
        if (receiver.is_closed() && !receiver.has_changed()) return;
        receiver.changed(asio::bind_cancellation_slot(next_slot(), asio::bind_executor(waits_, handler)));
    };
    follow(sources_.detail);
    follow(sources_.status);
    follow(sources_.check);
    follow(sources_.confirmed);
    follow(sources_.unheard);
    follow(sources_.problem);
    follow(woken_);
    token.cancelled(asio::bind_cancellation_slot(next_slot(), asio::bind_executor(waits_, handler)));
    // The previous wait ran the context out of work, which leaves it stopped; without a restart
    // `run_for` would return at once.
    waits_.restart();
    waits_.run_for(period);
    end();
    // After a timeout this runs the cancelled handlers. They refer to locals of this call, so none
    // may be left when it returns.
    waits_.run();
}

void Watcher::run(Watcher watcher, Identity identity, uac2::confirmed::Confirmed confirmed) {
    using namespace std::chrono_literals;
    const auto& token = watcher.token;
    if (token.is_cancelled()) return;
    auto& runtime = *watcher.runtime;
    auto session = app_core::session::Session::start(
        runtime, std::make_unique<helper_link::client::Remote>(watcher.client), app_core::check::Setup{confirmed},
        app_core::source::http_fetcher());
    watcher.shared->put_session(session);

    auto [unheard, unheard_reader] = upnp_renderer::ssdp::unheard();
    auto [problem, problem_reader] = runtime::watch::channel(ServerProblem{}, runtime::watch::on_write);
    // The server keeps the sending ends and the follower gets the readers, so a server problem
    // ends the wait and shows in the next pass.
    asio::co_spawn(asio::make_strand(runtime.executor()),
                   serve(upnp_renderer(std::move(identity), session, runtime.executor()), std::move(unheard),
                         std::move(problem), token),
                   asio::detached);

    Follower follower(watcher.shared, HelperLink::over(watcher.client),
                      Sources{session.detail(), session.status(), session.check_value(), session.confirmed(),
                              std::move(unheard_reader), std::move(problem_reader)},
                      std::move(confirmed), [] { return std::chrono::steady_clock::now(); },
                      [session]() mutable { session.refresh(); });
    while (!token.is_cancelled()) {
        follower.pass();
        if (token.is_cancelled()) break;
        // Plugging in a DAC is noticed by asking the helper, so this limit bounds the delay when
        // nothing else ends the wait.
        follower.wait(token, 1s);
    }
}

}  // namespace app_bridge::app
