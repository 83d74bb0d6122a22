/*
 * Draws a small set of symbols as filled vector paths. onGrid builds a shape on the common grid,
 * Symbol::path maps it to the box asked for, and `fill` paints it in one colour. Symbol is the
 * plain widget; SymbolButton builds on QuietButton and takes its pressed and idle colours from
 * there.
 */
#include "tray_app/widgets/symbol.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include <QPainter>
#include <QPainterPathStroker>

#include "tray_app/looks/look.hpp"
#include "tray_app/widgets/focus.hpp"

namespace tray_app {

namespace {

// Every shape is drawn on a grid of 24 × 24 and scaled to the square asked for.
constexpr qreal grid = 24;

// Turns a line into the area it covers. Shapes can then be filled in a single call, and line
// widths scale with the rest.
QPainterPath stroked(const QPainterPath& outline, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(outline);
}

QPainterPath gearshape() {
    constexpr int teeth = 8;
    constexpr qreal tip = 10.2;
    constexpr qreal root = 7.7;
    constexpr qreal tipHalf = 0.17;   // half a tooth's top, in radians
    constexpr qreal rootHalf = 0.33;  // half a tooth's foot
    const QPointF centre(12, 12);
    const auto at = [&centre](qreal radius, qreal angle) {
        return centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    };
    QPainterPath outline;
    for (int tooth = 0; tooth < teeth; ++tooth) {
        // Teeth sit 45 degrees apart. Tooth 2 is centred on π/2 ≈ 1.57, so its foot runs from 1.24
        // to 1.90 and its top from 1.40 to 1.74.
        const qreal middle = tooth * 2 * std::numbers::pi / teeth;
        const QPointF foot = at(root, middle - rootHalf);
        if (tooth == 0) {
            outline.moveTo(foot);
        } else {
            // This line is the valley from the previous tooth's foot; closeSubpath draws the last
            // one, back to the first tooth.
            outline.lineTo(foot);
        }
        outline.lineTo(at(tip, middle - tipHalf));
        outline.lineTo(at(tip, middle + tipHalf));
        outline.lineTo(at(root, middle + rootHalf));
    }
    outline.closeSubpath();
    // The hub. The outline is stroked, not filled, so its middle stays open.
    outline.addEllipse(centre, 3.3, 3.3);
    return stroked(outline, 1.7);
}

QPainterPath checkmark() {
    QPainterPath outline;
    outline.moveTo(4.5, 12.8);
    outline.lineTo(9.6, 17.8);
    outline.lineTo(19.5, 6.2);
    return stroked(outline, 2.4);
}

QPainterPath exclamationmarkTriangle() {
    QPainterPath triangle;
    triangle.moveTo(12, 3.2);
    triangle.lineTo(21.6, 20.2);
    triangle.lineTo(2.4, 20.2);
    triangle.closeSubpath();
    QPainterPath bar;
    bar.moveTo(12, 9);
    bar.lineTo(12, 13.8);
    QPainterPath path = stroked(triangle, 1.8);
    path.addPath(stroked(bar, 2.2));
    // The dot is added as a filled circle, while the triangle and the bar are stroked first.
    path.addEllipse(QPointF(12, 17.1), 1.25, 1.25);
    return path;
}

QPainterPath waveform() {
    constexpr std::array heights{5.0, 10.0, 15.0, 20.0, 13.0, 17.0, 9.0, 13.0, 6.0};
    constexpr qreal pitch = 2.35;
    constexpr qreal width = 1.7;
    QPainterPath path;
    for (std::size_t bar = 0; bar < heights.size(); ++bar) {
        // Bar 4 of the nine is centred on 12; bar 0 lies at 12 - 4 × 2.35 = 2.6 and bar 8 at 21.4.
        // A different number of bars needs another middle index than 4.
        const qreal x = 12 + (static_cast<qreal>(bar) - 4) * pitch;
        path.addRoundedRect(QRectF(x - width / 2, 12 - heights[bar] / 2, width, heights[bar]), width / 2, width / 2);
    }
    return path;
}

QPainterPath onGrid(Symbol::Shape shape) {
    switch (shape) {
        case Symbol::Shape::dot: {
            QPainterPath path;
            path.addEllipse(QRectF(0, 0, grid, grid));
            return path;
        }
        case Symbol::Shape::gearshape: return gearshape();
        case Symbol::Shape::checkmark: return checkmark();
        case Symbol::Shape::exclamationmarkTriangle: return exclamationmarkTriangle();
        case Symbol::Shape::waveform: return waveform();
    }
    // Every shape returns above; a new one needs its own case, since reaching this is undefined
    // behaviour.
    std::unreachable();
}

QRectF centredSquare(const QRect& area, int size) {
    // Dividing by 2.0 keeps the half: a square of 16 in an area 21 wide starts 2.5 from its left.
    return {area.left() + (area.width() - size) / 2.0, area.top() + (area.height() - size) / 2.0, qreal(size),
            qreal(size)};
}

void fill(QWidget& widget, Symbol::Shape shape, const QRectF& box, const QColor& colour) {
    // This painter ends with the function, which lets SymbolButton open another on the same widget
    // for its focus ring.
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Symbol::path(shape, box), colour);
}

}  // namespace

Symbol::Symbol(Shape shape, int size, Theme::Colour colour, QWidget* parent)
    : QWidget(parent), shape_(shape), size_(size), colour_(colour) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Symbol::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The margins come on top, so a top margin set by alignFirstBaselines moves the symbol down
    // without shrinking it.
    return {size_ + margins.left() + margins.right(), size_ + margins.top() + margins.bottom()};
}

QPainterPath Symbol::path(Shape shape, const QRectF& box) {
    QTransform placement;
    // In a box of 12 × 12 at (5, 5) the scale is 0.5, and the grid's corner (24, 24) lands on (17,
    // 17).
    placement.translate(box.left(), box.top());
    placement.scale(box.width() / grid, box.height() / grid);
    QPainterPath path = placement.map(onGrid(shape));
    // Under the default odd-even rule, places where parts of a shape overlap would turn into
    // holes.
    path.setFillRule(Qt::WindingFill);
    return path;
}

void Symbol::paintEvent(QPaintEvent*) {
    fill(*this, shape_, centredSquare(contentsRect(), size_), colour_.in(lookOf(*this)));
}

SymbolButton::SymbolButton(Symbol::Shape shape, int size, int frame, QWidget* parent)
    : QuietButton(QString(), parent), shape_(shape), size_(size), frame_(frame) {}

// The frame is the button's whole area, for clicks and the focus ring; `size_` is only the symbol
// centred in it.
QSize SymbolButton::sizeHint() const { return {frame_, frame_}; }

void SymbolButton::paintEvent(QPaintEvent*) {
    fill(*this, shape_, centredSquare(rect(), size_), labelColour().in(lookOf(*this)));
    if (!showsFocusRing(*this)) return;
    QPainter painter(this);
    // The corners follow the frame: one of 24 gets a radius of 6.
    drawFocusRing(painter, *this, QRectF(rect()), frame_ / 4.0);
}

}  // namespace tray_app
