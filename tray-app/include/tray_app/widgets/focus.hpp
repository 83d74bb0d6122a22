#pragma once

// The keyboard focus of a view that is built anew, kept on the same control, and the ring
// that shows a keyboard user where it is.

#include <QRectF>

class QPainter;
class QString;
class QWidget;

namespace tray_app {

// The name of the control inside `view` that has the keyboard focus; empty when none
// there has it.
QString focusedPart(const QWidget& view);
// Gives the keyboard focus to the control named `name` inside `view`, when there is one.
void focusPart(QWidget& view, const QString& name);

// The ring shows on the control with the keyboard focus once the keyboard has moved the
// focus in its window, not after a click.
bool showsFocusRing(const QWidget& control);
// Strokes the ring just inside `box`, with corners of `radius`, in the platform's colour
// for what is selected.
void drawFocusRing(QPainter& painter, const QWidget& control, const QRectF& box, qreal radius);

}  // namespace tray_app
