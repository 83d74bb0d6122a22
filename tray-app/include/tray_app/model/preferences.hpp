#pragma once

// The front end's few settings, in the user's own settings store of the app. This is the
// one place that names the keys and gives each its type and its value when absent; a
// stored value of another type reads as absent.

#include <QSettings>
#include <QString>

#include "tray_app/looks/appearance.hpp"

namespace tray_app {

class Preferences {
public:
    Preferences();

    // This installation's identity, a lower-case UUID, made and stored on first use. A
    // stored text that is not a UUID is replaced by a new one: the renderer puts it into
    // its announcements and descriptions as it stands.
    QString deviceID();
    // True on the first call ever, for this user; false on every later one.
    bool isFirstLaunch();

    bool notifies() const;
    void setNotifies(bool notifies);

    // The DSD-confirmed DAC models in their text form; empty when none were stored.
    QString confirmed() const;
    void setConfirmed(const QString& confirmed);

    Appearance appearance() const;
    void setAppearance(Appearance appearance);

    // Every setting goes, with the file that held them: the next start is a first one.
    void removeAll();

private:
    QSettings settings_;
};

}  // namespace tray_app
