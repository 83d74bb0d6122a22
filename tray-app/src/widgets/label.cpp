/*
 * A plain-text label that does its own measuring and painting according to its Fit. The fit sets
 * the size policy in the constructor, and the size hints and paintEvent follow it: text wraps,
 * keeps its natural size, is cut with an ellipsis, or shrinks before it is cut. Margins count
 * towards every size, because alignFirstBaselines moves labels by changing them.
 */
#include "tray_app/widgets/label.hpp"

#include <algorithm>
#include <utility>

#include <QFontMetricsF>
#include <QPainter>

#include "tray_app/looks/fonts.hpp"
#include "tray_app/looks/look.hpp"
#include "tray_app/widgets/wrapped_text.hpp"

namespace tray_app {

namespace {

constexpr qreal smallestScale = 0.6;
// A box so large that only the text's own line breaks end a line.
constexpr int unbounded = 1 << 20;

}  // namespace

Label::Label(const QString& text, Theme::Colour colour, const QFont& font, Fit fit, QWidget* parent)
    : QLabel(parent), colour_(colour), fit_(fit) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    setText(text);
    QSizePolicy policy(fit == Fit::ideal ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                       fit == Fit::wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(fit == Fit::wraps);
    setSizePolicy(policy);
}

// Gives the text to draw and its scale for the fits that stay on one line.
Label::Fitted Label::fitted(int width) const {
    const QFontMetricsF metrics(font());
    switch (fit_) {
        case Fit::wraps:
        case Fit::ideal: return {text(), 1};
        case Fit::oneLine: return {metrics.elidedText(text(), Qt::ElideRight, width), 1};
        case Fit::shrinks: {
            const qreal natural = metrics.horizontalAdvance(text());
            if (natural <= width) return {text(), 1};
            // For a text 200 wide, a width of 150 gives scale 0.75 and shows it whole. A width of
            // 100 would need 0.5, so the scale stops at 0.6, and the text is cut at 100 / 0.6 ≈
            // 167, which is 100 once scaled.
            const qreal scale = std::max(smallestScale, width / natural);
            return {metrics.elidedText(text(), Qt::ElideRight, width / scale), scale};
        }
    }
    std::unreachable();
}

// Counts from the widget's top edge, margin included; alignFirstBaselines takes the margin off
// again.
int Label::firstBaseline() const { return contentsMargins().top() + QFontMetrics(font()).ascent(); }

QSize Label::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QRect natural = metrics.boundingRect(QRect(0, 0, unbounded, unbounded), Qt::AlignLeft | Qt::AlignTop, text());
    // heightForWidth takes the side margins off the width and already adds the vertical ones, so
    // only the side margins are added here.
    if (fit_ == Fit::wraps) return QSize(natural.width(), heightForWidth(natural.width() + extra.width())) + QSize(extra.width(), 0);
    if (fit_ == Fit::ideal) return natural.size() + extra;
    return QSize(widthOf(text(), font()), metrics.height()) + extra;
}

QSize Label::minimumSizeHint() const {
    // A label at its ideal size can't be squeezed; the others give up all their text width but
    // keep one line's height.
    if (fit_ == Fit::ideal) return sizeHint();
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), QFontMetrics(font()).height() + margins.top() + margins.bottom()};
}

bool Label::hasHeightForWidth() const { return fit_ == Fit::wraps; }

int Label::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    if (fit_ != Fit::wraps) return sizeHint().height();
    const WrappedText lines(text(), font(), width - margins.left() - margins.right());
    return lines.height() + margins.top() + margins.bottom();
}

void Label::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_.in(lookOf(*this)));
    const QRect area = contentsRect();
    switch (fit_) {
        // Wraps at the width heightForWidth used, the widget's width less its side margins.
        case Fit::wraps: WrappedText(text(), font(), area.width()).draw(painter, area.topLeft()); return;
        case Fit::ideal: painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, text()); return;
        case Fit::oneLine:
        case Fit::shrinks: {
            // The baseline stays where the full-size text has it, so a row lined up on
            // it stays lined up while the text shrinks.
            const Fitted line = fitted(area.width());
            // Moves the origin to the full-size baseline before scaling, so the scale leaves that
            // point where it is.
            painter.translate(area.left(), area.top() + QFontMetricsF(font()).ascent());
            painter.scale(line.scale, line.scale);
            painter.drawText(QPointF(0, 0), line.text);
            return;
        }
    }
}

}  // namespace tray_app
