/*
 * Draws a checkable button as a label on the left and a sliding switch at the right edge.
 * switchRect() alone decides where the switch lies: the label's width, the track, the knob and the
 * focus ring are all worked out from it. The checked state is kept by QAbstractButton, and
 * painting only reads it.
 */
#include "tray_app/widgets/toggle.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/focus.hpp"
#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

constexpr int switchWidth = 32;
constexpr int switchHeight = 18;
constexpr int knobInset = 2;
constexpr int labelGap = 12;  // between the label and the switch

}  // namespace

Toggle::Toggle(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    // A QAbstractButton is not checkable by default; without this, isChecked() would stay false
    // and the knob would never move.
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Toggle::sizeHint() const {
    const QFontMetrics metrics(font());
    return {widthOf(text(), font()) + labelGap + switchWidth, std::max(metrics.height(), switchHeight)};
}

QRect Toggle::switchRect() const {
    return {width() - switchWidth, (height() - switchHeight) / 2, switchWidth, switchHeight};
}

void Toggle::paintEvent(QPaintEvent*) {
    const Look look = lookOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect track = switchRect();
    painter.setPen(Theme::text.in(look));
    const QRect label(0, 0, track.left() - labelGap, height());
    painter.drawText(label, Qt::AlignLeading | Qt::AlignVCenter,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, label.width()));

    QPainterPath face;
    face.addRoundedRect(QRectF(track), switchHeight / 2.0, switchHeight / 2.0);
    painter.fillPath(face, (isChecked() ? Theme::good : Theme::secondary).in(look));
    const int knob = switchHeight - 2 * knobInset;
    // QRect::right() is left + width - 1, hence the + 1. For a track at 100, the 14 wide knob
    // starts at 102 when off and at 131 + 1 - 2 - 14 = 116 when on.
    const int knobLeft = isChecked() ? track.right() + 1 - knobInset - knob : track.left() + knobInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::background.in(look));
    painter.drawEllipse(QRect(knobLeft, track.top() + knobInset, knob, knob));
    if (showsFocusRing(*this)) drawFocusRing(painter, *this, QRectF(track), switchHeight / 2.0);
}

}  // namespace tray_app
