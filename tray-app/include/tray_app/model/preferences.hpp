#pragma once

// The front end's few settings, in the user's own settings store of the app. This is the
// one place that names the keys and gives each its type and its value when absent; a
// stored value of another type reads as absent.

#include <optional>

#include <QSettings>
#include <QString>
#include <QVariant>

#include "tray_app/looks/appearance.hpp"

namespace tray_app {

// What a value that the settings file gave back means, for each kind of setting; a value
// of another type reads as absent. Pure: reading the file is the settings store's.
namespace stored {
bool boolean(const QVariant& value);  // absent: false
QString text(const QVariant& value);  // absent: empty
// The UUID in lower case; none unless the value is one in its standard form.
std::optional<QString> deviceID(const QVariant& value);
Appearance appearance(const QVariant& value);  // absent or unknown: the system's
}  // namespace stored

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
