/*
 * Keeps the session from going idle while the DAC is held, by asking logind and the desktop portal
 * side by side. logind's inhibition lasts as long as its file descriptor is open, the portal's
 * until its request is closed. Both answers come later, so hold records the wish in wanted_ and
 * each answer is checked against it on arrival.
 */
#include "tray_app/desktop/activity_hold.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "tray_app/desktop/dbus_call.hpp"

namespace tray_app {

namespace {

const QString reason = QStringLiteral("Playing to the DAC");
constexpr uint portalIdle = 8;  // the portal's flag for the session going idle

}  // namespace

ActivityHold::ActivityHold(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {}

ActivityHold::~ActivityHold() {
    // An inhibition on its way would stay in force for as long as the app runs.
    if (askingPortal_ && portalAnswer_) {
        // Blocks until the portal has answered or the call has failed. After a failure the path
        // stays empty and closePortal has nothing to do.
        portalAnswer_->waitForFinished();
        const QDBusPendingReply<QDBusObjectPath> reply = *portalAnswer_;
        if (!reply.isError()) portalRequest_ = reply.value().path();
    }
    closePortal();
}

void ActivityHold::hold(bool held) {
    wanted_ = held;
    if (!held) {
        // Replacing the descriptor closes it, and that is what releases logind's inhibition.
        inhibitor_ = QDBusUnixFileDescriptor();
        closePortal();
        return;
    }
    askLogind();
    askPortal();
}

void ActivityHold::askLogind() {
    // One request at a time. With hold(true), hold(false) and hold(true) in quick succession, the
    // last call stops here and the first request's answer is kept, since wanted_ is true again
    // when it arrives. After an error, the next hold(true) asks anew.
    if (askingLogind_ || inhibitor_.isValid()) return;
    askingLogind_ = true;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("idle") << QStringLiteral("Tessaline") << reason << QStringLiteral("block");
    whenAnswered(systemBus_, inhibit, this, [this](const QDBusPendingCall& answer) {
        askingLogind_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
        // An inhibitor that is no longer wanted goes at once, with the reply.
        if (!reply.isError() && wanted_) inhibitor_ = reply.value();
    });
}

void ActivityHold::askPortal() {
    if (askingPortal_ || !portalRequest_.isEmpty()) return;
    askingPortal_ = true;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    inhibit << QString() << portalIdle << QVariantMap{{QStringLiteral("reason"), reason}};
    portalAnswer_ = whenAnswered(sessionBus_, inhibit, this, [this](const QDBusPendingCall& answer) {
        askingPortal_ = false;
        const QDBusPendingReply<QDBusObjectPath> reply = answer;
        // No portal, or one without Inhibit: logind's inhibitor is all there is.
        if (reply.isError()) return;
        // Stored before the test, because closePortal takes the path from this field.
        portalRequest_ = reply.value().path();
        if (!wanted_) closePortal();
    });
}

void ActivityHold::closePortal() {
    if (portalRequest_.isEmpty()) return;
    sessionBus_.send(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), portalRequest_,
                                                    QStringLiteral("org.freedesktop.portal.Request"),
                                                    QStringLiteral("Close")));
    // Cleared without waiting for an answer, so that the next askPortal can make a new request.
    portalRequest_.clear();
}

}  // namespace tray_app
