#pragma once

// A text broken into lines to fit a width: at the places where a line may break, never
// inside a number nor between a number and its unit ("96 kHz" stays on one line), and
// inside a word only where the word alone is wider than the line (a DAC's name without
// spaces), so that no part of it is ever cut off; a number is broken only when it is
// wider than a whole line. Line breaks in the text are kept.

#include <vector>

#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;

namespace tray_app {

class WrappedText {
public:
    WrappedText(const QString& text, const QFont& font, qreal width);

    const std::vector<QString>& lines() const { return lines_; }
    // The height of all its lines; at least one line's.
    int height() const;
    // Draws it in the painter's pen with its first line's top left at `at`.
    void draw(QPainter& painter, QPointF at) const;

private:
    QFont font_;
    std::vector<QString> lines_;
};

}  // namespace tray_app
