#pragma once

// While the helper holds the DAC, the computer must not fall asleep for being idle in the
// middle of a track: logind's idle inhibitor, "Playing to the DAC", held from the first
// view that says so until one says otherwise, and the same through the desktop portal's
// Inhibit where there is one, since some desktops suspend an idle session by their own
// rule and heed only that. Nothing is held while the app waits for a player.

#include <optional>

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace tray_app {

class ActivityHold : public QObject {
public:
    ActivityHold(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    ~ActivityHold() override;

    // Takes the inhibitors when `held` (unless held already), lets them go otherwise.
    void hold(bool held);

private:
    void askLogind();
    void askPortal();
    void closePortal();

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    bool wanted_ = false;
    bool askingLogind_ = false;  // an inhibitor is on its way from logind
    bool askingPortal_ = false;  // and from the portal
    QDBusUnixFileDescriptor inhibitor_;  // logind keeps the inhibitor while this is open
    std::optional<QDBusPendingCall> portalAnswer_;  // the portal's answer, which may be on its way
    QString portalRequest_;              // the portal's inhibition until it is closed; empty for none
};

}  // namespace tray_app
