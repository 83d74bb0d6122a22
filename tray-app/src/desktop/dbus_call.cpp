/*
 * Sends a D-Bus message without blocking and hands the outcome, reply or error, to a callback from
 * the event loop. The callback is tied to the context object: once that is destroyed, it is not
 * called.
 */
#include "tray_app/desktop/dbus_call.hpp"

#include <QDBusPendingCallWatcher>
#include <QMetaObject>

namespace tray_app {

QDBusPendingCall whenAnswered(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
                  std::function<void(const QDBusPendingCall&)> then, int timeoutMs) {
    const QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
    // Without a connection the call has failed already, and nothing would tell a watcher.
    if (pending.isFinished()) {
        QMetaObject::invokeMethod(context, [then = std::move(then), pending] { then(pending); }, Qt::QueuedConnection);
        return pending;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [then = std::move(then)](QDBusPendingCallWatcher* finished) {
                         // The watcher is still emitting its signal here, so its deletion waits
                         // for the event loop.
                         finished->deleteLater();
                         then(*finished);
                     });
    return pending;
}

}  // namespace tray_app
