#pragma once

// The system font at a size given in points; a point is one logical pixel here, so
// drawings at a device pixel ratio of 2 come out sharp and the same shape.

#include <QFont>

namespace tray_app {

QFont systemFont(int size, QFont::Weight weight = QFont::Normal);

}  // namespace tray_app
