#pragma once

// Views drawn into images as the drawn screens draw them (at a device pixel ratio of 2,
// never shown), and ways to look at what was drawn without comparing whole images, since
// fonts differ between machines.

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "tray_app/looks/look.hpp"

namespace tray_app::testing {

inline constexpr int ratio = 2;

inline QImage drawn(QWidget& view, Look look) {
    setLook(view, look);
    QImage image(view.size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);  // shows through wherever the view leaves something undrawn
    view.render(&image);
    return image;
}

inline int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Where a widget inside the view lies in the image's pixels.
inline QRect pixelsOf(const QWidget& part, const QWidget& view) {
    return QRect(part.mapTo(&view, QPoint(0, 0)) * ratio, part.size() * ratio);
}

// How near to `colour` the nearest pixel in `area` is.
inline int nearest(const QImage& image, QRect area, QColor colour) {
    int best = 3 * 255;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::min(best, distance(image.pixelColor(x, y), colour));
    return best;
}

// How many pixels in `area` are within `within` of `colour`.
inline int countNear(const QImage& image, QRect area, QColor colour, int within = 12) {
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += distance(image.pixelColor(x, y), colour) <= within;
    return count;
}

}  // namespace tray_app::testing
