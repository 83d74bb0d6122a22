/*
 * Derives fonts from the application's font and measures text in whole pixels.
 */
#include "tray_app/looks/fonts.hpp"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>

namespace tray_app {

QFont systemFont(int size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

int widthOf(const QString& text, const QFont& font) {
    // Rounded up so that the text fits: 40.2 becomes 41.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

}  // namespace tray_app
