/*
 * Two push buttons that measure and paint themselves. RaisedButton has a filled face and comes in
 * two forms: a centred label on one line, or a label with a detail below it, both wrapping.
 * Whether `detail_` is set picks the form in the size hints, the height and the painting, which
 * have to agree on fonts and padding. QuietButton is bare text whose colour changes while pressed.
 */
#include "tray_app/widgets/buttons.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/focus.hpp"
#include "tray_app/widgets/wrapped_text.hpp"

namespace tray_app {

namespace {

constexpr int raisedFontSize = 13;
constexpr int raisedPadding = 8;       // above and below the label
constexpr int raisedSidePadding = 12;  // left and right of it
constexpr qreal raisedRadius = 8;

// An answer's label and detail: leading, inside a padding of their own.
constexpr int answerPadding = 12;  // left and right
constexpr int answerSpacing = 2;   // between the label and the detail
constexpr int detailFontSize = 12;

// Room around a quiet button's label for the focus ring, which would touch the text.
constexpr QSize quietRingRoom(3, 2);
constexpr qreal quietRadius = 3;

// Measuring and painting both go through this font; with different weights the lines could break
// differently and outgrow the height reserved.
QFont answerFont(const QFont& font) {
    QFont medium = font;
    medium.setWeight(QFont::Medium);
    return medium;
}

}  // namespace

RaisedButton::RaisedButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    // Has to follow setText, which makes a shortcut from an ampersand: "R&B" would otherwise
    // answer to Alt+B.
    setShortcut(QKeySequence());
    setFont(systemFont(raisedFontSize));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

RaisedButton::RaisedButton(const QString& text, const QString& detail, QWidget* parent) : RaisedButton(text, parent) {
    detail_ = detail;
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on how the text wraps, so a layout has to ask heightForWidth instead of
    // relying on the hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize RaisedButton::sizeHint() const {
    const QFontMetrics metrics(font());
    if (!detail_) return {widthOf(text(), font()) + 2 * raisedSidePadding, metrics.height() + 2 * raisedPadding};
    // Wide enough for the longer text on one line: a label of 120 and a detail of 200 give 200 +
    // 24 = 224.
    const int width =
        std::max(widthOf(text(), answerFont(font())), widthOf(*detail_, systemFont(detailFontSize))) + 2 * answerPadding;
    return {width, heightForWidth(width)};
}

QSize RaisedButton::minimumSizeHint() const {
    if (!detail_) return sizeHint();
    // Room for one line of each text: with line heights of 18 and 15 that is 18 + 2 + 15 + 16 =
    // 51.
    return {2 * answerPadding, QFontMetrics(answerFont(font())).height() + answerSpacing +
                                   QFontMetrics(systemFont(detailFontSize)).height() + 2 * raisedPadding};
}

bool RaisedButton::hasHeightForWidth() const { return detail_.has_value(); }

int RaisedButton::heightForWidth(int width) const {
    if (!detail_) return sizeHint().height();
    // The same width paintEvent wraps at, so the height counted here fits the lines drawn there.
    const int inner = width - 2 * answerPadding;
    return raisedPadding + WrappedText(text(), answerFont(font()), inner).height() + answerSpacing +
           WrappedText(*detail_, systemFont(detailFontSize), inner).height() + raisedPadding;
}

void RaisedButton::paintEvent(QPaintEvent*) {
    const Look look = lookOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    // A chosen one of a set stands out in the text's own colour, with its label in the
    // background's.
    const bool chosen = isCheckable() && isChecked();
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), raisedRadius, raisedRadius);
    // Being chosen wins over being pressed, so a checked button keeps its face while held down.
    painter.fillPath(face, (chosen ? Theme::text : isDown() ? Theme::line : Theme::surface).in(look));
    painter.setPen((chosen ? Theme::background : Theme::text).in(look));
    if (detail_) {
        const QRect inner = rect().adjusted(answerPadding, raisedPadding, -answerPadding, -raisedPadding);
        const WrappedText label(text(), answerFont(font()), inner.width());
        label.draw(painter, inner.topLeft());
        painter.setPen(Theme::secondary.in(look));
        // Starts below the label's actual height, so a label that wraps to two lines pushes the
        // detail down.
        WrappedText(*detail_, systemFont(detailFontSize), inner.width())
            .draw(painter, inner.topLeft() + QPointF(0, label.height() + answerSpacing));
    } else {
        // Without the mnemonic flag, drawText shows an ampersand as it is.
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    if (showsFocusRing(*this)) drawFocusRing(painter, *this, QRectF(rect()), raisedRadius);
}

QuietButton::QuietButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setShortcut(QKeySequence());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuietButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The room counts on both sides: a label of 40 × 16 gives a button of 46 × 20.
    return QSize(widthOf(text(), font()), metrics.height()) + 2 * quietRingRoom;
}

Theme::Colour QuietButton::labelColour() const { return isDown() ? Theme::text : Theme::secondary; }

void QuietButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(labelColour().in(lookOf(*this)));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (showsFocusRing(*this)) drawFocusRing(painter, *this, QRectF(rect()), quietRadius);
}

}  // namespace tray_app
