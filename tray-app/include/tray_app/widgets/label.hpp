#pragma once

// A text of the front end's views: always plain text (a DAC's name comes from the device
// and is shown as it is), in one of the theme's colours resolved for the look that it is
// drawn in, and fitted to its width in one of four ways.

#include <QFont>
#include <QLabel>

#include "tray_app/looks/theme.hpp"

namespace tray_app {

class Label : public QLabel {
    Q_OBJECT

public:
    enum class Fit {
        wraps,    // as many lines as the width needs, never cut
        oneLine,  // one line, cut with an ellipsis
        shrinks,  // one line that shrinks to 60 % of its size before it is cut
        ideal,    // its own size in both directions, never cut or wrapped
    };

    // What is drawn on one line at a width: the text at a scale of the font.
    struct Fitted {
        QString text;
        qreal scale;
    };

    Label(const QString& text, Theme::Colour colour, const QFont& font, Fit fit, QWidget* parent = nullptr);

    Theme::Colour colour() const { return colour_; }
    Fit fit() const { return fit_; }
    Fitted fitted(int width) const;
    // The first line's baseline, from the widget's top edge.
    int firstBaseline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme::Colour colour_;
    Fit fit_;
};

}  // namespace tray_app
