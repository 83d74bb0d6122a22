#include "tray_app/desktop/activity_hold.hpp"

#include <QDBusMessage>
#include <QDBusPendingReply>

#include "tray_app/desktop/dbus_call.hpp"

namespace tray_app {

ActivityHold::ActivityHold(QDBusConnection systemBus, QObject* parent) : QObject(parent), bus_(std::move(systemBus)) {}

void ActivityHold::hold(bool held) {
    wanted_ = held;
    if (!held) {
        inhibitor_ = QDBusUnixFileDescriptor();
        return;
    }
    if (asking_ || inhibitor_.isValid()) return;
    asking_ = true;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("idle") << QStringLiteral("Tessaline") << QStringLiteral("Playing to the DAC")
            << QStringLiteral("block");
    whenAnswered(bus_, inhibit, this, [this](const QDBusPendingCall& answer) {
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
        // An inhibitor that is no longer wanted goes at once, with the reply.
        if (!reply.isError() && wanted_) inhibitor_ = reply.value();
    });
}

}  // namespace tray_app
