/*
 * Holds the current view, the session and the notifier, each behind its own lock, so that work on
 * one doesn't wait for another.
 */
#include "app_bridge/app/shared.hpp"

namespace app_bridge::app {

namespace {

using WakeChannel = std::pair<runtime::watch::Sender<std::monostate>, runtime::watch::Receiver<std::monostate>>;

WakeChannel wake_channel() { return runtime::watch::channel(std::monostate{}, runtime::watch::on_write); }

}  // namespace

Shared::Shared(view::View view, Notifier notifier)
    : view_(std::move(view)), notifier_(notifier), wake_(wake_channel().first), woken_(wake_.subscribe()) {}

view::View Shared::view() const {
    std::lock_guard lock(view_lock_);
    return view_;
}

void Shared::publish(view::View view) {
    {
        // This lock ends with the block, so the notifier can read the new view through view(). An
        // equal view returns early and notifies nobody.
        std::lock_guard lock(view_lock_);
        if (view == view_) return;
        view_ = std::move(view);
    }
    std::lock_guard lock(notifier_lock_);
    if (notifier_) (*notifier_)();
}

void Shared::drop_notifier() {
    // Waits for a notifier call in progress; after this, publish finds none to call.
    std::lock_guard lock(notifier_lock_);
    notifier_.reset();
}

std::optional<app_core::session::Session> Shared::session() const {
    std::lock_guard lock(session_lock_);
    return session_;
}

void Shared::put_session(app_core::session::Session session) {
    std::lock_guard lock(session_lock_);
    session_ = std::move(session);
}

std::optional<app_core::session::Session> Shared::take_session() {
    std::lock_guard lock(session_lock_);
    return std::exchange(session_, std::nullopt);
}

}  // namespace app_bridge::app
