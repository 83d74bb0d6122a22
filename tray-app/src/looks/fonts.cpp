#include "tray_app/looks/fonts.hpp"

#include <QApplication>

namespace tray_app {

QFont systemFont(int size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

}  // namespace tray_app
