/*
 * Registers the helper's socket and service units with systemd over D-Bus, removes them and
 * reports their state. Each operation is a chain of asynchronous calls in which an answer starts
 * the next step, and the first error that matters ends the chain through the caller's callback.
 * refused_ links the operations: failure() sets it when authorization is denied, a complete
 * registration clears it, and status() uses it to tell a missing approval from a helper that was
 * never registered or is stopped.
 */
#include "tray_app/desktop/systemd_service.hpp"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>

#include "tray_app/desktop/dbus_call.hpp"

namespace tray_app {

namespace {

const QString managerService = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString activeState = QStringLiteral("active");
const QString replaceJobs = QStringLiteral("replace");

// The user may take a while to answer polkit's question.
constexpr int askingTimeoutMs = 5 * 60 * 1000;

// The first error means that authorization would need a question to the user that the call didn't
// allow, the second that the request was denied.
bool isRefusal(const QString& error) {
    return error == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
           error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied");
}

// The manager's answers for a unit (file) it doesn't know.
bool isUnknownUnit(const QString& error) {
    return error == QLatin1String("org.freedesktop.systemd1.NoSuchUnit") ||
           error == QLatin1String("org.freedesktop.DBus.Error.FileNotFound");
}

// Unit files that aren't enabled look the same to systemd whether or not the user declined, so the
// remembered refusal decides.
HelperStatus unregistered(bool refused) {
    return refused ? HelperStatus::requiresApproval : HelperStatus::notRegistered;
}

HelperStatus statusOf(const QString& unitFileState, bool refused) {
    static const QStringList active{"enabled", "enabled-runtime", "static",   "indirect",
                                    "generated", "transient",     "alias"};
    // A linked unit is known to systemd but not enabled, so it counts as not registered.
    static const QStringList inactive{"disabled", "linked", "linked-runtime"};
    if (active.contains(unitFileState)) return HelperStatus::enabled;
    if (inactive.contains(unitFileState)) return unregistered(refused);
    return HelperStatus::notFound;  // masked, bad or something newer: not usable as it stands
}

QString unitName(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

SystemdService::SystemdService(QDBusConnection bus, InstallTree tree, LookUpEntry lookUp, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), tree_(std::move(tree)), lookUp_(std::move(lookUp)) {}

std::unique_ptr<HelperService> SystemdService::of(const InstallTree& tree, QDBusConnection bus) {
    // Without an installed socket unit there is nothing to manage, and the caller gets null
    // instead of a service.
    if (!QFileInfo::exists(tree.socketUnit)) return nullptr;
    return std::make_unique<SystemdService>(std::move(bus), tree);
}

std::unique_ptr<HelperService> SystemdService::forApp(const QString& app, bool userHelper, QDBusConnection bus) {
    if (userHelper) return nullptr;
    const auto tree = InstallTree::around(app);
    return tree ? of(*tree, std::move(bus)) : nullptr;
}

// The callback gets error replies as well as results, so each caller checks the message type
// first. A call that may ask the user waits up to five minutes, and the others use the D-Bus
// default timeout.
void SystemdService::call(const QString& method, const QVariantList& arguments, bool mayAsk, Then then) {
    QDBusMessage message = QDBusMessage::createMethodCall(managerService, managerPath, managerInterface, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(mayAsk);
    whenAnswered(
        bus_, message, this, [then = std::move(then)](const QDBusPendingCall& answer) { then(answer.reply()); },
        mayAsk ? askingTimeoutMs : -1);
}

HelperError SystemdService::failure(const QDBusMessage& reply) {
    const bool refusal = isRefusal(reply.errorName());
    // The flag is only ever raised here, so a later failure of another kind doesn't erase an
    // earlier refusal.
    refused_ = refused_ || refusal;
    return HelperError{refusal ? HelperError::Kind::refused : HelperError::Kind::failed, reply.errorMessage()};
}

// Works in two steps: the state of the unit file first, then, only if that is enabled, whether the
// socket is active. Enabled files with an inactive socket give requiresApproval after a refusal
// and stopped without one.
void SystemdService::status(std::function<void(HelperStatus)> answer) {
    call(QStringLiteral("GetUnitFileState"), {unitName(tree_.socketUnit)}, false,
         [this, answer = std::move(answer)](const QDBusMessage& reply) {
             if (reply.type() == QDBusMessage::ErrorMessage) {
                 // Only an unknown unit means not registered. Other errors, such as a manager that
                 // can't be reached, say nothing about registration and give notFound.
                 answer(isUnknownUnit(reply.errorName()) ? unregistered(refused_) : HelperStatus::notFound);
                 return;
             }
             const HelperStatus files = statusOf(reply.arguments().value(0).toString(), refused_);
             if (files != HelperStatus::enabled) return answer(files);
             // Enabled units alone don't listen before the next boot when the socket was
             // stopped, or its start refused: then registering again starts it.
             socketListens([this, files, answer](bool listens) {
                 answer(listens ? files : refused_ ? HelperStatus::requiresApproval : HelperStatus::stopped);
             });
         });
}

// Takes two calls, since GetUnit gives only the unit's object path and the state is a property of
// that object. An error in either counts as not listening.
void SystemdService::socketListens(std::function<void(bool)> answer) {
    call(QStringLiteral("GetUnit"), {unitName(tree_.socketUnit)}, false,
         [this, answer = std::move(answer)](const QDBusMessage& unit) {
             // A unit that the manager hasn't loaded isn't running.
             if (unit.type() == QDBusMessage::ErrorMessage) return answer(false);
             QDBusMessage get = QDBusMessage::createMethodCall(
                 managerService, unit.arguments().value(0).value<QDBusObjectPath>().path(),
                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
             get.setArguments({unitInterface, QStringLiteral("ActiveState")});
             whenAnswered(bus_, get, this, [answer](const QDBusPendingCall& state) {
                 const QDBusMessage reply = state.reply();
                 answer(reply.type() != QDBusMessage::ErrorMessage &&
                        reply.arguments().value(0).value<QDBusVariant>().variant().toString() == activeState);
             });
         });
}

// Checks the files, then enables the units, reloads the manager and starts the socket. A failure
// part way undoes nothing: if the start is refused, the units stay enabled, and status()
// recognizes that case.
void SystemdService::registerService(bool mayAsk, HelperDone done) {
    // The helper and both units must pass before systemd hears of any of them. The first that
    // doesn't is named in the error.
    for (const QString& part : {tree_.helper, tree_.socketUnit, tree_.serviceUnit}) {
        if (!isInProtectedPlace(part.toStdString(), lookUp_)) {
            // Queued, so that done runs after this function has returned, as it does when the
            // answer comes from the bus.
            QMetaObject::invokeMethod(
                this, [done, part] { done(std::unexpected(HelperError{HelperError::Kind::unprotected, part})); },
                Qt::QueuedConnection);
            return;
        }
    }
    // Paths, not names: systemd links units that lie outside its own folders.
    const QStringList files{tree_.socketUnit, tree_.serviceUnit};
    // The two flags are runtime and force: the units stay enabled after a reboot, and links that
    // conflict are not replaced.
    call(QStringLiteral("EnableUnitFiles"), {files, false, false}, mayAsk,
         [this, mayAsk, done = std::move(done)](const QDBusMessage& enabled) {
             if (enabled.type() == QDBusMessage::ErrorMessage) return done(std::unexpected(failure(enabled)));
             // The manager reads the units again, also those of a newer version.
             call(QStringLiteral("Reload"), {}, mayAsk, [this, mayAsk, done](const QDBusMessage& reloaded) {
                 if (reloaded.type() == QDBusMessage::ErrorMessage) return done(std::unexpected(failure(reloaded)));
                 // Only the socket is started, and systemd starts the service when something
                 // connects to it.
                 call(QStringLiteral("StartUnit"), {unitName(tree_.socketUnit), replaceJobs}, mayAsk,
                      [this, done](const QDBusMessage& started) {
                          if (started.type() == QDBusMessage::ErrorMessage) {
                              return done(std::unexpected(failure(started)));
                          }
                          // Cleared only here, after the last step, because a refusal can come at
                          // any of the three.
                          refused_ = false;
                          done({});
                      });
             });
         });
}

// Stops the units one at a time in the order given, calling itself with the rest of the list after
// each answer. With the socket and the service it makes two calls, and the empty list then reports
// success.
void SystemdService::stopEach(const QStringList& units, bool mayAsk, HelperDone done) {
    if (units.isEmpty()) return done({});
    call(QStringLiteral("StopUnit"), {units.first(), replaceJobs}, mayAsk,
         [this, units, mayAsk, done = std::move(done)](const QDBusMessage& stopped) {
             // A unit that the manager doesn't know is not running.
             if (stopped.type() == QDBusMessage::ErrorMessage && !isUnknownUnit(stopped.errorName())) {
                 return done(std::unexpected(failure(stopped)));
             }
             stopEach(units.mid(1), mayAsk, done);
         });
}

void SystemdService::unregisterService(bool mayAsk, HelperDone done) {
    // The unit files first, as in registering: polkit's kept authorization for them covers
    // stopping units and reloading too, so that the user is asked once. Then the socket,
    // so that nothing starts the helper again while it stops.
    const QStringList names{unitName(tree_.socketUnit), unitName(tree_.serviceUnit)};
    // Disabling takes unit names, while enabling took paths. The flag is runtime again: false
    // removes the lasting links.
    call(QStringLiteral("DisableUnitFiles"), {names, false}, mayAsk,
         [this, names, mayAsk, done = std::move(done)](const QDBusMessage& disabled) {
             if (disabled.type() == QDBusMessage::ErrorMessage) return done(std::unexpected(failure(disabled)));
             stopEach(names, mayAsk, [this, mayAsk, done](std::expected<void, HelperError> stopped) {
                 // If a stop fails, the units are already disabled, but the manager is not
                 // reloaded.
                 if (!stopped) return done(std::move(stopped));
                 call(QStringLiteral("Reload"), {}, mayAsk, [this, done](const QDBusMessage& reloaded) {
                     if (reloaded.type() == QDBusMessage::ErrorMessage) {
                         return done(std::unexpected(failure(reloaded)));
                     }
                     done({});
                 });
             });
         });
}

}  // namespace tray_app
