#pragma once

// A D-Bus call whose answer comes back through the event loop, so that the thread that
// asked never waits for a service.

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

class QObject;

namespace tray_app {

// Sends `message` and runs `then` later with the finished call on `context`'s thread,
// unless `context` goes first; the call is returned for a caller that may have to wait
// for it after all. A negative `timeoutMs` leaves the bus's default.
QDBusPendingCall whenAnswered(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
                  std::function<void(const QDBusPendingCall&)> then, int timeoutMs = -1);

}  // namespace tray_app
