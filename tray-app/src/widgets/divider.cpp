/*
 * A widget fixed at one unit high that fills itself with its look's line colour.
 */
#include "tray_app/widgets/divider.hpp"

#include <QPainter>

#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

Divider::Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void Divider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::line.in(lookOf(*this))); }

}  // namespace tray_app
