#pragma once

// The look that the desktop asks for: the colour scheme of the desktop's settings portal
// where it states a preference, else the one that the platform's palette shows. The
// portal is asked without blocking; until it answers, and when it is missing or has no
// preference, the palette decides.

#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "tray_app/looks/look.hpp"

class QDBusVariant;
class QPalette;

namespace tray_app {

// Dark when the window colour is darker than the window text.
Look paletteLook(const QPalette& palette);

class SystemLook : public QObject {
    Q_OBJECT

public:
    explicit SystemLook(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    Look look() const;

signals:
    // The look changed, by the portal's preference or by the palette.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void adopt(const QVariant& colourScheme);
    void recheck();

    std::optional<Look> preferred_;  // the portal's preference
    Look reported_;                  // the look as last told
};

}  // namespace tray_app
