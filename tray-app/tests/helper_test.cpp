/*
 * Drives a Helper through its registration, its renewal and its removal with a fake service and a
 * clock that moves only when a test says so. The tests hand it panel states; it answers with calls
 * on the service, which are noted with their time, and with needsApproval, which is noted in
 * `approvals`. Because the fake answers within the call and time stands still in between, each
 * expected call can be given to the millisecond. The times follow from three lengths: the patience
 * before a wrong helper is renewed, the pause between unregistering and registering, and the
 * interval of the timer.
 */
#include "tray_app/install/helper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_clock.hpp"

namespace tray_app {
namespace {

using namespace std::chrono_literals;
using State = PanelView::State;
using testing::ManualClock;

// A registration that answers at once, and notes what was asked of it and when.
struct Registration {
    // What the service reports when asked. Tests set it before the first call on the helper.
    HelperStatus status = HelperStatus::notRegistered;
    // The status that the next registering leads to. With requiresApproval, registering succeeds
    // but the user still has to agree.
    HelperStatus afterRegistering = HelperStatus::enabled;
    bool unregisterFails = false;
    std::vector<std::string> calls;  // "register", "register asking", "unregister" with the time
};

// Keeps only references, because the Helper owns the service while the test must still read and
// change the registration. Both the registration and the clock have to outlive it.
class FakeService : public HelperService {
public:
    FakeService(Registration& registration, const ManualClock& clock) : registration_(registration), clock_(clock) {}

    void status(std::function<void(HelperStatus)> answer) override { answer(registration_.status); }
    void registerService(bool mayAsk, HelperDone done) override {
        note(mayAsk ? "register asking" : "register");
        // The status changes before `done` runs, so a helper that asks for it from within the
        // answer gets the new one.
        registration_.status = registration_.afterRegistering;
        done({});
    }
    void unregisterService(bool mayAsk, HelperDone done) override {
        note(mayAsk ? "unregister asking" : "unregister");
        // A failure leaves the status as it was, but the attempt has already been noted.
        if (registration_.unregisterFails) return done(std::unexpected(HelperError{HelperError::Kind::failed, {}}));
        registration_.status = HelperStatus::notRegistered;
        done({});
    }

private:
    void note(const std::string& what) {
        registration_.calls.push_back(what + " at " + std::to_string(clock_.now().count()) + " ms");
    }
    Registration& registration_;
    const ManualClock& clock_;
};

class HelperTest : public ::testing::Test {
protected:
    // The helper under test, made at the first call with `timing`.
    Helper& helper(Helper::Timing timing = {}) {
        // The timing counts only at the first call in a test; later calls return the existing
        // helper and ignore it. A test with lengths of its own must therefore pass them at once.
        if (!helper_) {
            helper_.emplace(std::make_unique<FakeService>(registration, clock), clock, timing);
            helper_->needsApproval = [this](bool needs) { approvals.push_back(needs); };
        }
        return *helper_;
    }
    // Hands the helper the same state every second from now until `until`, as new views do.
    void hold(State state, ManualClock::Time until) {
        // Starts the state at the present time, then repeats it each second that still fits. From
        // 0 to 2500 ms that gives updates at 0, 1000 and 2000 ms, and the last step moves the
        // clock the remaining 500 ms.
        helper().update(state);
        while (clock.now() + 1s <= until) {
            clock.advance(1s);
            helper().update(state);
        }
        clock.advanceTo(until);
    }

    ManualClock clock;
    Registration registration;
    std::vector<bool> approvals;
    // Declared last so that it is destroyed first, while the clock, the registration and
    // `approvals` that it refers to still exist.
    std::optional<Helper> helper_;
};

using Calls = std::vector<std::string>;

TEST_F(HelperTest, AnEnabledHelperIsNotRegisteredAgainAtLaunch) {
    registration.status = HelperStatus::enabled;
    helper().ensure();
    EXPECT_TRUE(registration.calls.empty());
    // The helper reports that no approval is needed even when it had nothing to register.
    EXPECT_EQ(approvals, std::vector<bool>{false});
}

TEST_F(HelperTest, AStoppedHelperIsRegisteredAgainAtLaunchWithoutAsking) {
    registration.status = HelperStatus::stopped;
    helper().ensure();
    EXPECT_EQ(registration.calls, Calls{"register at 0 ms"});
    EXPECT_EQ(approvals, std::vector<bool>{false});
}

TEST_F(HelperTest, AwaitingApprovalItRegistersEveryTwoSecondsWithoutAskingUntilTheUserApproves) {
    registration.afterRegistering = HelperStatus::requiresApproval;
    helper().ensure();
    // The registering at 0 ms comes from ensure(), those at 2000 and 4000 ms from the timer that
    // this state keeps running. Each one reports anew that approval is needed, hence three
    // entries.
    hold(State::setup, 5s);
    EXPECT_EQ(registration.calls, (Calls{"register at 0 ms", "register at 2000 ms", "register at 4000 ms"}));
    EXPECT_EQ(approvals, (std::vector<bool>{true, true, true}));

    // Only the user's click may let the system ask them.
    registration.afterRegistering = HelperStatus::enabled;
    helper().approve();
    EXPECT_EQ(registration.calls.back(), "register asking at 5000 ms");
    EXPECT_EQ(approvals.back(), false);
    // The ready state stops the timer, so ten more seconds add nothing to the three registrations
    // and the one that asked.
    helper().update(State::ready);
    clock.advance(10s);
    EXPECT_EQ(registration.calls.size(), 4u);
}

TEST_F(HelperTest, TheTimerRunsOnceWhileTheHelperIsMissingAndStopsWhenItIsThere) {
    registration.status = HelperStatus::enabled;
    helper().update(State::noHelper);
    clock.advance(1s);
    // A second update must not start the timer over. Started anew at 1 s, it would tick at 3 s and
    // 5 s, and only one answer would be there at 4 s instead of two.
    helper().update(State::noHelper);
    EXPECT_EQ(clock.waiting(), 1u) << "one timer, not two";
    clock.advance(3s);
    EXPECT_EQ(approvals, (std::vector<bool>{false, false})) << "ticks at 2 s and 4 s";
    helper().update(State::ready);
    EXPECT_EQ(clock.waiting(), 0u);
    clock.advance(10s);
    EXPECT_EQ(approvals.size(), 2u);
}

TEST_F(HelperTest, AStuckHelperIsRenewedAtOnceAndTheTimerRegistersNothingMeanwhile) {
    registration.status = HelperStatus::enabled;
    // Unregistering takes a while: the timer ticks before the renewal registers again.
    helper({.patience = 15s, .settle = 3s, .interval = 2s}).update(State::stuckHelper);
    // A stuck helper gets no patience: the 15 s given above don't delay the unregistering.
    EXPECT_EQ(registration.calls, Calls{"unregister at 0 ms"});
    // At the tick at 2 s the status is notRegistered, which would normally make the timer
    // register. The renewal under way has to hold it back until its pause of 3 s is over.
    hold(State::stuckHelper, 2500ms);
    EXPECT_EQ(registration.calls, Calls{"unregister at 0 ms"}) << "the tick at 2 s registers nothing";
    clock.advanceTo(3s);
    EXPECT_EQ(registration.calls, (Calls{"unregister at 0 ms", "register at 3000 ms"}));
    clock.advanceTo(20s);
    EXPECT_EQ(registration.calls.size(), 2u) << "the helper is enabled again: the ticks find nothing to do";
}

TEST_F(HelperTest, AWrongHelperHeldForTwentySecondsIsRenewedOnce) {
    registration.status = HelperStatus::enabled;
    // The patience of 15 s runs from the first update at 0, and the registering follows a pause of
    // 1 s later. Updates that repeat the state must not start the patience again.
    hold(State::wrongHelper, 20s);
    EXPECT_EQ(registration.calls, (Calls{"unregister at 15000 ms", "register at 16000 ms"}));
    hold(State::ready, 25s);
    // Wrong again for 35 s, far beyond the patience, yet the one renewal has been used.
    hold(State::wrongHelper, 60s);
    EXPECT_EQ(registration.calls.size(), 2u) << "one renewal in a run of the app";
}

TEST_F(HelperTest, AWrongHelperThatGoesAwayWithinItsPatienceIsLeftAloneAndMayBeRenewedLater) {
    registration.status = HelperStatus::enabled;
    hold(State::wrongHelper, 10s);
    // Ten seconds are less than the patience, and the ready state ends the count.
    hold(State::ready, 20s);
    EXPECT_TRUE(registration.calls.empty());
    // The count starts anew at 20 s, so the renewal comes at 20 + 15 = 35 s. Had the first ten
    // seconds counted, it would come at 25 s. The earlier wait did not use up the one renewal.
    hold(State::wrongHelper, 40s);
    EXPECT_EQ(registration.calls, (Calls{"unregister at 35000 ms", "register at 36000 ms"}));
}

TEST_F(HelperTest, AFailedUnregisteringInARenewalStillRegistersAgain) {
    registration.status = HelperStatus::notRegistered;
    // The unregistering reports an error, yet the registering follows after the same pause. Giving
    // up at the error would leave no helper registered.
    registration.unregisterFails = true;
    hold(State::wrongHelper, 20s);
    EXPECT_EQ(registration.calls, (Calls{"unregister at 15000 ms", "register at 16000 ms"}));
}

TEST_F(HelperTest, RemovalUnregistersOnlyWhatIsRegisteredAndReportsAFailure) {
    struct Case {
        HelperStatus status;
        bool fails;
        Calls calls;
        bool succeeds;
    };
    const Case cases[] = {
        {HelperStatus::notRegistered, false, {}, true},
        {HelperStatus::notFound, false, {}, true},
        {HelperStatus::enabled, false, {"unregister asking at 0 ms"}, true},
        {HelperStatus::requiresApproval, false, {"unregister asking at 0 ms"}, true},
        {HelperStatus::stopped, false, {"unregister asking at 0 ms"}, true},
        {HelperStatus::enabled, true, {"unregister asking at 0 ms"}, false},
    };
    for (const auto& test : cases) {
        // Hides the fixture's registration, so each case starts with an empty list of calls and a
        // helper of its own. The clock never moves here, which is why all times are 0 ms.
        Registration registration{.status = test.status, .unregisterFails = test.fails, .calls = {}};
        Helper helper(std::make_unique<FakeService>(registration, clock), clock, {});
        // Stays empty if the answer never comes, and an empty value equals neither true nor false,
        // so a forgotten callback fails the test.
        std::optional<bool> succeeded;
        helper.remove([&](const std::expected<void, HelperError>& result) { succeeded = result.has_value(); });
        EXPECT_EQ(registration.calls, test.calls);
        EXPECT_EQ(succeeded, test.succeeds);
    }
}

TEST_F(HelperTest, RemovalEndsTheRenewalAndTheTimer) {
    registration.status = HelperStatus::enabled;
    hold(State::wrongHelper, 5s);
    helper().update(State::noHelper);  // the timer too
    // One is the wait for the patience to end, the other the timer started by noHelper. Removal
    // has to drop both, or either could register the helper again afterwards.
    ASSERT_EQ(clock.waiting(), 2u);
    bool removed = false;
    helper().remove([&](const std::expected<void, HelperError>& result) { removed = result.has_value(); });
    EXPECT_TRUE(removed);
    EXPECT_EQ(clock.waiting(), 0u);
    // Even a direct request after the removal, and a state that normally starts the timer, must do
    // nothing.
    helper().update(State::noHelper);
    helper().ensure();
    clock.advance(60s);
    EXPECT_EQ(registration.calls, Calls{"unregister asking at 5000 ms"}) << "nothing registers it again";
}

TEST_F(HelperTest, WithoutAServiceNothingHappens) {
    // A helper may be made without a service. It then starts no timer and reports nothing about
    // approval, but a removal still answers with success, so a caller waiting for that answer can
    // go on.
    Helper helper(nullptr, clock, {});
    std::vector<bool> told;
    helper.needsApproval = [&](bool needs) { told.push_back(needs); };
    EXPECT_FALSE(helper.hasService());
    helper.ensure();
    helper.update(State::stuckHelper);
    bool removed = false;
    helper.remove([&](const std::expected<void, HelperError>& result) { removed = result.has_value(); });
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(clock.waiting(), 0u);
    EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace tray_app
