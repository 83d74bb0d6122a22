#pragma once

// While the helper holds the DAC, the computer must not fall asleep for being idle in the
// middle of a track: logind's idle inhibitor, "Playing to the DAC", held from the first
// view that says so until one says otherwise. Nothing is held while the app waits for a
// player.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace tray_app {

class ActivityHold : public QObject {
public:
    explicit ActivityHold(QDBusConnection systemBus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // Takes the inhibitor when `held` (unless held already), lets it go otherwise.
    void hold(bool held);

private:
    QDBusConnection bus_;
    bool wanted_ = false;
    bool asking_ = false;  // an inhibitor is on its way from logind
    QDBusUnixFileDescriptor inhibitor_;  // logind keeps the inhibitor while this is open
};

}  // namespace tray_app
