#pragma once

// The helper's registration with systemd, the system's service manager, over the system
// bus. Registered means the helper's socket unit is enabled (and so listens from every
// boot on) and active now; systemd starts the helper as root when the app connects. An
// enabled socket that isn't active (stopped by hand, or its start refused) is "stopped":
// registering again starts it, and the uninstaller still disables it.
// Registering and unregistering change the system, so polkit decides who may: a call
// that runs by itself never lets polkit ask the user, and a refusal for want of an
// authorization turns the status into "requires approval" until a registration
// succeeds. Each begins with the unit files (systemd's polkit action
// org.freedesktop.systemd1.manage-unit-files): in an active session polkit keeps that
// authorization for a while and lets it imply reloading and starting or stopping units,
// so one approval asks once. Nothing is registered while someone other than root could change the helper
// or its units, since systemd would run whatever they put there as root.

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantList>

#include "tray_app/install/helper.hpp"
#include "tray_app/install/install_place.hpp"
#include "tray_app/install/install_tree.hpp"

class QDBusPendingCall;

namespace tray_app {

class SystemdService : public QObject, public HelperService {
public:
    SystemdService(QDBusConnection bus, InstallTree tree, LookUpEntry lookUp = lookUpEntry, QObject* parent = nullptr);

    // The service of the installed app's helper, when its socket unit is there.
    static std::unique_ptr<HelperService> of(const InstallTree& tree, QDBusConnection bus);
    // The service of the app at `app`, where registering applies: none for an app outside
    // an install tree (a build folder) and none while the app uses a helper of the user's
    // own domain (`userHelper`), which is started by hand.
    static std::unique_ptr<HelperService> forApp(const QString& app, bool userHelper, QDBusConnection bus);

    void status(std::function<void(HelperStatus)> answer) override;
    void registerService(bool mayAsk, HelperDone done) override;
    void unregisterService(bool mayAsk, HelperDone done) override;

private:
    using Then = std::function<void(const QDBusMessage& reply)>;
    // A call of the manager; `then` gets its reply, an error included.
    void call(const QString& method, const QVariantList& arguments, bool mayAsk, Then then);
    // Whether the socket unit is active: the manager has it loaded and listening.
    void socketListens(std::function<void(bool)> answer);
    // Stops each of `units` in turn.
    void stopEach(const QStringList& units, bool mayAsk, HelperDone done);
    // The failure that an error reply stands for; a refusal is remembered.
    HelperError failure(const QDBusMessage& reply);

    QDBusConnection bus_;
    InstallTree tree_;
    LookUpEntry lookUp_;
    bool refused_ = false;  // the last attempt was refused for want of an authorization
};

}  // namespace tray_app
