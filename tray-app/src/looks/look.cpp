/*
 * Stores a light or dark look as a dynamic property on a widget or the application. lookOf() takes
 * the nearest one, going from the widget through its parents to the application, and falls back to
 * light.
 */
#include "tray_app/looks/look.hpp"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace tray_app {

namespace {

constexpr const char* lookProperty = "tessalineLook";

std::optional<Look> ownLook(const QObject& holder) {
    const QVariant value = holder.property(lookProperty);
    if (!value.isValid()) return std::nullopt;
    return value.value<int>() == static_cast<int>(Look::dark) ? Look::dark : Look::light;
}

}  // namespace

Look lookOf(const QWidget& widget) {
    for (const QWidget* at = &widget; at; at = at->parentWidget()) {
        if (const auto look = ownLook(*at)) return *look;
    }
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        if (const auto look = ownLook(*app)) return *look;
    }
    return Look::light;
}

void setLook(QObject& holder, std::optional<Look> look) {
    // An invalid QVariant removes a dynamic property, so the holder inherits again.
    holder.setProperty(lookProperty, look ? QVariant(static_cast<int>(*look)) : QVariant());
    if (auto* widget = qobject_cast<QWidget*>(&holder)) {
        widget->update();
    } else if (&holder == QCoreApplication::instance()) {
        // The application's look can reach every window, so each top-level one is repainted.
        for (QWidget* window : QApplication::topLevelWidgets()) window->update();
    }
}

}  // namespace tray_app
