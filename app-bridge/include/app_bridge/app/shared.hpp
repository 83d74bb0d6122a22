#pragma once

// What the core's threads and tasks share: the current view, the front end's callback,
// the session once it runs, the last DAC seen with its check answers, the approval flag
// and the watcher's wake-up. Each piece has a lock of its own and no lock is ever taken
// while another is held, so no two threads can wait on each other.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <app_core/session.hpp>
#include <dsd_codec/wire.hpp>
#include <helper_link/message.hpp>
#include <runtime/watch.hpp>

#include "app_bridge/view.hpp"

namespace app_bridge::app {

// The front end's change callback and its context, which the core only hands back.
class Notifier {
public:
    using Callback = void (*)(void* context);

    Notifier(Callback callback, void* context) : callback_(callback), context_(context) {}

    void operator()() const { callback_(context_); }

private:
    Callback callback_;
    void* context_;
};

// The listener's answers of a check: the DSD word order tried and 0 clean, 1 noise, 2 nothing.
using Answers = std::vector<std::pair<dsd_codec::pack::Wire, std::uint8_t>>;

// The last DAC the helper reported, kept after it is unplugged until another one is seen,
// and the answers of the last check run on it.
struct RememberedDac {
    std::optional<helper_link::message::DacInfo> info;
    Answers answers;
};

class Shared {
public:
    Shared(view::View view, Notifier notifier);

    // A copy of the current view.
    view::View view() const;
    // Stores the view and calls the front end back when it differs from the stored one.
    // The callback runs on the calling thread with the notifier's lock held, after the
    // view's lock is released, so that reading the view never waits for a callback.
    void publish(view::View view);
    // No callback starts after this returns; a callback that is running is waited for.
    void drop_notifier();

    // The session, once the watcher has started it.
    std::optional<app_core::session::Session> session() const;
    void put_session(app_core::session::Session session);
    // Runs `use` on the session under the slot's lock, when there is one.
    template <class Use>
    void with_session(Use&& use) {
        std::lock_guard lock(session_lock_);
        if (session_) use(*session_);
    }
    std::optional<app_core::session::Session> take_session();

    // Runs `use` on the remembered DAC under its lock.
    template <class Use>
    decltype(auto) with_dac(Use&& use) {
        std::lock_guard lock(dac_lock_);
        return use(dac_);
    }

    std::atomic<bool> needs_approval{false};

    // Wakes the watcher's next wait, even when it is not waiting yet.
    void wake() { wake_.notify(); }
    // A reader of the wake-up for whom every earlier wake counts as unseen.
    runtime::watch::Receiver<std::monostate> wake_reader() const { return woken_; }

private:
    mutable std::mutex view_lock_;
    view::View view_;
    std::mutex notifier_lock_;
    std::optional<Notifier> notifier_;
    mutable std::mutex session_lock_;
    std::optional<app_core::session::Session> session_;
    std::mutex dac_lock_;
    RememberedDac dac_;
    runtime::watch::Sender<std::monostate> wake_;
    // Made with the wake-up, so that a wake before the watcher starts is not lost.
    runtime::watch::Receiver<std::monostate> woken_;
};

}  // namespace app_bridge::app
