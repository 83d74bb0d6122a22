/*
 * Reads and sets keyboard focus by object name, and decides when and how a focus ring is drawn.
 */
#include "tray_app/widgets/focus.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace tray_app {

namespace {

constexpr qreal ringWidth = 2;

}  // namespace

QString focusedPart(const QWidget& view) {
    const QWidget* focused = QApplication::focusWidget();
    // The view itself doesn't count as a part, nor does a widget in another window.
    if (!focused || !view.isAncestorOf(focused)) return {};
    return focused->objectName();
}

void focusPart(QWidget& view, const QString& name) {
    if (name.isEmpty()) return;
    // isVisibleTo asks about the part within the view, so this also works while the view is still
    // hidden.
    if (auto* part = view.findChild<QWidget*>(name); part && part->isVisibleTo(&view)) part->setFocus(Qt::OtherFocusReason);
}

bool showsFocusRing(const QWidget& control) {
    // Qt sets this attribute once focus moves by keyboard, so a mouse click alone brings no ring.
    return control.hasFocus() && control.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusRing(QPainter& painter, const QWidget& control, const QRectF& box, qreal radius) {
    // A pen straddles its path: moved in by 1, a ring 2 wide stays just inside the box.
    const qreal inset = ringWidth / 2;
    QPainterPath ring;
    ring.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(control.palette().color(QPalette::Highlight), ringWidth));
    painter.drawPath(ring);
    painter.restore();
}

}  // namespace tray_app
