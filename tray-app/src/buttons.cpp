/*
 * Two push buttons that paint themselves in the look they are shown in: a raised one with a
 * filled, rounded face that widens with its row, and a quiet one that is bare text at its exact
 * size. Clicks and the pressed state come from QAbstractButton; only size and painting are done
 * here.
 */
#include "tray_app/buttons.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "tray_app/theme.hpp"

namespace tray_app {

namespace {

constexpr int raisedFontSize = 13;
constexpr int raisedPadding = 8;  // above and below the label
constexpr qreal raisedRadius = 8;

QFont raisedFont() {
    QFont font = QApplication::font();
    font.setPixelSize(raisedFontSize);
    return font;
}

}  // namespace

RaisedButton::RaisedButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(raisedFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A font 16 pixels high gives 16 + 2 × 8 = 32. The width has no padding, since the Expanding
// policy lets the layout widen the button.
QSize RaisedButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height() + 2 * raisedPadding};
}

// Keeps a layout from squeezing the button until its label is cut off.
QSize RaisedButton::minimumSizeHint() const { return sizeHint(); }

void RaisedButton::paintEvent(QPaintEvent*) {
    const Look look = lookOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that face and label fade together when disabled.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), raisedRadius, raisedRadius);
    painter.fillPath(face, (isDown() ? Theme::line : Theme::surface).in(look));
    painter.setPen(Theme::text.in(look));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

QuietButton::QuietButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuietButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

void QuietButton::paintEvent(QPaintEvent*) {
    const Look look = lookOf(*this);
    QPainter painter(this);
    // With no face to darken, a press shows only in the text's colour.
    painter.setPen((isDown() ? Theme::text : Theme::secondary).in(look));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tray_app
