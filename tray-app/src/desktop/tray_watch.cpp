/*
 * Calls mayHaveCome_ when the status notifier watcher's name is registered on the bus, or when the
 * watcher signals that a host has registered. Both can happen for one tray, so the callback must
 * bear being called repeatedly.
 */
#include "tray_app/desktop/tray_watch.hpp"

namespace tray_app {

TrayWatch::TrayWatch(QDBusConnection bus, std::function<void()> mayHaveCome, QObject* parent)
    : QObject(parent),
      mayHaveCome_(std::move(mayHaveCome)),
      names_(QString::fromLatin1(statusNotifierWatcher), bus, QDBusServiceWatcher::WatchForRegistration) {
    connect(&names_, &QDBusServiceWatcher::serviceRegistered, this, [this] { mayHaveCome_(); });
    bus.connect(QString::fromLatin1(statusNotifierWatcher), QStringLiteral("/StatusNotifierWatcher"),
                QString::fromLatin1(statusNotifierWatcher), QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(hostRegistered()));
}

void TrayWatch::hostRegistered() { mayHaveCome_(); }

}  // namespace tray_app
