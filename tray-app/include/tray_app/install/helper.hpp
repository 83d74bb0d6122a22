#pragma once

// The app's installer and watchdog of its root helper. At launch it registers the helper
// with the system unless it is registered already, and tells the core whether the user
// still has to approve it. Then it follows the panel's state, which the core derives
// from what it sees of the helper: while the helper awaits approval or can't be reached
// it registers again every 2 s, and when the helper stays unreachable or turns out to be
// of another version it renews the registration once (unregister, wait, register again).
// Only the user's own click may make the system ask for authorization; nothing that
// runs by itself ever does. The uninstaller removes the registration.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "tray_app/desktop/clock.hpp"
#include "tray_app/model/panel_view.hpp"

namespace tray_app {

enum class HelperStatus {
    notRegistered,
    enabled,
    stopped,           // registered, but not running now (stopped by hand, or its start refused): registering again starts it
    requiresApproval,  // registering needs an authorization that the user has not given yet
    notFound,          // the system can't use the helper's registration as it stands
};

struct HelperError {
    enum class Kind {
        unprotected,  // a part of the helper could be changed by someone other than root
        refused,      // the system refused for want of an authorization
        failed,       // the system failed otherwise
    };
    Kind kind;
    QString detail;  // the system's own words, when it gave any
    std::string text() const;
};

using HelperDone = std::function<void(std::expected<void, HelperError>)>;

// The registration that `Helper` drives. Answers come later, on the thread that asked,
// and never once the service is gone.
class HelperService {
public:
    virtual ~HelperService() = default;
    virtual void status(std::function<void(HelperStatus)> answer) = 0;
    // `mayAsk`: the user asked for this, so the system may ask them to authorize it.
    virtual void registerService(bool mayAsk, HelperDone done) = 0;
    virtual void unregisterService(bool mayAsk, HelperDone done) = 0;
};

class Helper {
public:
    struct Timing {
        std::chrono::milliseconds patience{15'000};  // how long the renewal for a wrong helper waits first
        std::chrono::milliseconds settle{1'000};     // between unregistering and registering again
        std::chrono::milliseconds interval{2'000};   // the period of the registration timer
    };

    // Without a service (the app is not installed with its helper) nothing here does anything.
    Helper(std::unique_ptr<HelperService> service, Clock& clock, Timing timing);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper();

    bool hasService() const { return service_ != nullptr; }

    // Told after each registration attempt whether the helper awaits the user's approval.
    std::function<void(bool needsApproval)> needsApproval = [](bool) {};

    // Registers unless registered, without asking the user, and reports the approval state.
    void ensure();
    // The same at the user's request: the system may ask them to authorize it.
    void approve();
    // With every new panel state.
    void update(PanelView::State state);
    // Ends the renewal and the timer and removes the registration; `done` runs later.
    void remove(HelperDone done);

private:
    struct Renewal;
    void registerIfNeeded(bool mayAsk);
    void finishEnsuring();
    void tick();
    void renew(PanelView::State state);
    void renewAfterPatience();
    void renewAfterUnregistering();
    void renewAfterSettling();
    void cancelRenewal();

    std::unique_ptr<HelperService> service_;
    Clock& clock_;
    Timing timing_;
    std::optional<PanelView::State> state_;
    bool renewed_ = false;
    std::unique_ptr<Renewal> renewing_;
    std::unique_ptr<Alarm> timer_;
    // One registration attempt at a time; a request meanwhile runs once it is over.
    bool ensuring_ = false;
    std::optional<bool> queued_;  // a request waiting, and whether it may ask the user
    bool removed_ = false;
};

}  // namespace tray_app
