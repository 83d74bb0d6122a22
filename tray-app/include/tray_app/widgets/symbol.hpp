#pragma once

// The front end's own symbols, drawn as vector paths so that they are sharp at every
// scale: look-alikes of the system symbols that the views name (a gear, a check mark, a
// warning triangle, a waveform), and the small dot of the panel's status line.

#include <QPainterPath>
#include <QWidget>

#include "tray_app/widgets/buttons.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

class Symbol : public QWidget {
    Q_OBJECT

public:
    enum class Shape { dot, gearshape, checkmark, exclamationmarkTriangle, waveform };

    // The shape fills a square of `size` points, in `colour`.
    Symbol(Shape shape, int size, Theme::Colour colour, QWidget* parent = nullptr);

    Shape shape() const { return shape_; }
    Theme::Colour colour() const { return colour_; }
    QSize sizeHint() const override;

    // The shape's filled outline in `box`, a square.
    static QPainterPath path(Shape shape, const QRectF& box);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_;
    int size_;
    Theme::Colour colour_;
};

// A quiet button that shows a symbol instead of a text, centred in a square frame.
class SymbolButton : public QuietButton {
    Q_OBJECT

public:
    SymbolButton(Symbol::Shape shape, int size, int frame, QWidget* parent = nullptr);

    Symbol::Shape shape() const { return shape_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol::Shape shape_;
    int size_;
    int frame_;
};

}  // namespace tray_app
