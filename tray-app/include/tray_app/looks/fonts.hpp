#pragma once

// The system font at a size given in points; a point is one logical pixel here, so
// drawings at a device pixel ratio of 2 come out sharp and the same shape.

#include <QFont>

namespace tray_app {

QFont systemFont(int size, QFont::Weight weight = QFont::Normal);

// The width that `text` takes on one line in `font`, in whole points and rounded up: a
// box this wide holds it whole, whatever fraction of a point its glyphs add up to.
int widthOf(const QString& text, const QFont& font);

}  // namespace tray_app
