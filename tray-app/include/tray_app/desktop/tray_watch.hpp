#pragma once

// Tells when a tray may have come to the desktop after the app started, as at login, when
// the app can start before the panel that shows tray items: the StatusNotifierWatcher's
// name appears on the session bus, or the watcher says that a host registered.

#include <functional>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>

namespace tray_app {

// The name that a desktop's tray owns on the session bus.
inline constexpr const char* statusNotifierWatcher = "org.kde.StatusNotifierWatcher";

class TrayWatch : public QObject {
    Q_OBJECT

public:
    TrayWatch(QDBusConnection bus, std::function<void()> mayHaveCome, QObject* parent = nullptr);

private slots:
    void hostRegistered();

private:
    std::function<void()> mayHaveCome_;
    QDBusServiceWatcher names_;
};

}  // namespace tray_app
