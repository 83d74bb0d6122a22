#pragma once

// The tray's mark, 22 × 22, drawn afresh at the size of every request so that it is sharp
// at any scale. Idle, all of it is in the tray's foreground colour (the tray doesn't tint
// icons as a menu bar does, so the caller says what that colour is); while the DAC
// plays, its tiles are orange and glow.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

namespace tray_app {

QIcon makeMark(bool active, const QColor& foreground);

// The tray item's icon. Idle, the icon theme's "tessaline-symbolic", which the tray is
// given by its name and draws in its own colours (light on a dark panel, dark on a light
// one); the drawn mark where the theme lacks it. While playing, the drawn mark, whose
// orange the tray keeps.
QIcon trayIcon(bool active, const QColor& foreground);

// The mark drawn into an image of `pixels`, transparent around it.
QImage drawMark(QSize pixels, bool active, const QColor& foreground);

// The app's own icon, as its icon file (tessaline.svg) draws it: the playing mark on a
// dark tile, filling the square `box`, in any look.
void drawAppIcon(QPainter& painter, const QRectF& box);

}  // namespace tray_app
