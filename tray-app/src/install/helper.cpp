/*
 * Registers the background helper through the given service, retries while the panel's state shows
 * trouble, and unregisters it on removal. ensure() and approve() share one attempt at a time: read
 * the status, register unless enabled, read the status again. update() keeps a repeating timer in
 * some states and may start a renewal, which unregisters, waits and then goes through ensure().
 * Once remove() has set removed_, new requests return early and late answers start no registering.
 */
#include "tray_app/install/helper.hpp"

#include <utility>

namespace tray_app {

namespace {

using State = PanelView::State;

bool needsRenewal(State state) { return state == State::stuckHelper || state == State::wrongHelper; }

bool needsTimer(State state) {
    return state == State::setup || state == State::noHelper || state == State::stuckHelper;
}

}  // namespace

std::string HelperError::text() const {
    std::string what;
    switch (kind) {
        case Kind::unprotected: what = "the helper's files can be changed by a user other than root"; break;
        case Kind::refused: what = "the system asks for an authorization first"; break;
        case Kind::failed: what = "the system could not change the helper's registration"; break;
    }
    if (!detail.isEmpty()) what += ": " + detail.toStdString();
    return what;
}

// A renewal in progress: it waits on `alarm` or on the service's unregistering.
struct Helper::Renewal {
    State state;
    bool cancelled = false;
    std::unique_ptr<Alarm> alarm;
};

Helper::Helper(std::unique_ptr<HelperService> service, Clock& clock, Timing timing)
    : service_(std::move(service)), clock_(clock), timing_(timing) {}

Helper::~Helper() = default;

void Helper::ensure() { registerIfNeeded(false); }

void Helper::approve() { registerIfNeeded(true); }

void Helper::registerIfNeeded(bool mayAsk) {
    if (!service_ || removed_) return;
    if (ensuring_) {
        // Requests made during an attempt merge into one follow-up, and a single approve() among
        // them is enough to let it ask: ensure, approve, ensure leaves true.
        queued_ = queued_.value_or(false) || mayAsk;
        return;
    }
    ensuring_ = true;
    service_->status([this, mayAsk](HelperStatus status) {
        // Asked again here because remove() may have run while the status was on its way.
        if (removed_ || status == HelperStatus::enabled) {
            finishEnsuring();
            return;
        }
        // A failure shows in the status read next; the next attempt tries again.
        service_->registerService(mayAsk, [this](const std::expected<void, HelperError>&) { finishEnsuring(); });
    });
}

void Helper::finishEnsuring() {
    service_->status([this](HelperStatus status) {
        ensuring_ = false;
        if (removed_) return;
        needsApproval(status == HelperStatus::requiresApproval);
        // The queue is emptied before the call, and ensuring_ is already false, so the follow-up
        // runs as an attempt of its own instead of queueing itself.
        if (const auto next = std::exchange(queued_, std::nullopt)) registerIfNeeded(*next);
    });
}

void Helper::update(State state) {
    if (!service_ || removed_) return;
    // Stored before renew(), which for stuckHelper reads state_ again in the same call.
    state_ = state;
    if (needsRenewal(state) && !renewed_) {
        renewed_ = true;
        renew(state);
    }
    if (!needsTimer(state)) {
        // A timer already running is kept, so frequent updates don't push the next tick back.
        timer_.reset();
    } else if (!timer_) {
        timer_ = clock_.after(timing_.interval, [this] { tick(); });
    }
}

void Helper::tick() {
    timer_ = clock_.after(timing_.interval, [this] { tick(); });
    // A tick during a renewal registers nothing, or it could undo the unregistering before the
    // settle time is over.
    if (!renewing_) ensure();
}

void Helper::renew(State state) {
    renewing_ = std::make_unique<Renewal>(Renewal{.state = state, .cancelled = false, .alarm = nullptr});
    // A wrong helper gets the patience time to go away by itself; a stuck one is renewed at once.
    if (state == State::wrongHelper) {
        renewing_->alarm = clock_.after(timing_.patience, [this] { renewAfterPatience(); });
    } else {
        renewAfterPatience();
    }
}

void Helper::renewAfterPatience() {
    renewing_->alarm.reset();
    if (!state_ || !needsRenewal(*state_)) {
        // The helper came back meanwhile: a later trouble may renew again.
        renewed_ = false;
        renewing_.reset();
        return;
    }
    // A failure to unregister doesn't stop the registering again.
    service_->unregisterService(false, [this](const std::expected<void, HelperError>&) { renewAfterUnregistering(); });
}

void Helper::renewAfterUnregistering() {
    if (renewing_->cancelled) {
        renewing_.reset();
        return;
    }
    renewing_->alarm = clock_.after(timing_.settle, [this] { renewAfterSettling(); });
}

void Helper::renewAfterSettling() {
    renewing_.reset();
    ensure();
}

void Helper::cancelRenewal() {
    if (!renewing_) return;
    renewing_->cancelled = true;
    // A renewal that waits on its clock ends now; one that waits on the service ends
    // when the service answers.
    if (renewing_->alarm) renewing_.reset();
}

void Helper::remove(HelperDone done) {
    removed_ = true;
    cancelRenewal();
    timer_.reset();
    if (!service_) {
        done({});
        return;
    }
    service_->status([this, done = std::move(done)](HelperStatus status) mutable {
        if (status == HelperStatus::notRegistered || status == HelperStatus::notFound) {
            done({});
            return;
        }
        service_->unregisterService(true, std::move(done));
    });
}

}  // namespace tray_app
