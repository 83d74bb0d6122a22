/*
 * Follows the system's light or dark preference and emits changed() when the resulting look
 * differs from the last one reported. The desktop portal's colour scheme comes first, read once
 * over D-Bus and then followed by signal; without a preference there, the application's palette
 * decides. Both sources end in recheck(), which compares with reported_.
 */
#include "tray_app/looks/system_look.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tray_app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colourSchemeKey = QStringLiteral("color-scheme");

// The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 (and anything else)
// states no preference.
std::optional<Look> preferenceOf(QVariant value) {
    // Read wraps the value in one variant more than the signal does.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // The standard colour scheme is an unsigned integer; any other type counts as no preference.
    if (value.metaType() != QMetaType::fromType<uint>()) return std::nullopt;
    switch (value.toUInt()) {
        case 1: return Look::dark;
        case 2: return Look::light;
        default: return std::nullopt;
    }
}

}  // namespace

Look paletteLook(const QPalette& palette) {
    // A window background darker than its text means dark; equal lightness gives light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness() ? Look::dark
                                                                                                           : Look::light;
}

SystemLook::SystemLook(QDBusConnection bus, QObject* parent) : QObject(parent), reported_(look()) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    // Without a bus the palette alone decides, and the event filter above already watches it.
    if (!bus.isConnected()) return;
    // The signal reaches the slot only once its argument types are registered.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the value is read, so that a change in between isn't missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceGroup << colourSchemeKey;
    // The call is asynchronous, so the constructor doesn't wait for the portal.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // An error reply, such as when no portal runs, leaves the palette in charge.
        if (!reply.isError()) adopt(reply.value().variant());
    });
}

Look SystemLook::look() const {
    if (preferred_) return *preferred_;
    return paletteLook(QGuiApplication::palette());
}

bool SystemLook::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its objects too, hence the test of the
    // receiver.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) recheck();
    // False lets the event go on to its receiver.
    return false;
}

void SystemLook::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == appearanceGroup && key == colourSchemeKey) adopt(value.variant());
}

void SystemLook::adopt(const QVariant& colourScheme) {
    // A value without a preference clears an earlier one, so look() goes back to the palette.
    preferred_ = preferenceOf(colourScheme);
    recheck();
}

void SystemLook::recheck() {
    const Look now = look();
    if (now == reported_) return;
    // Updated before the signal, so that a slot leading back here finds nothing new.
    reported_ = now;
    emit changed();
}

}  // namespace tray_app
