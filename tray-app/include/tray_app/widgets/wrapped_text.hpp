#pragma once

// A text broken into lines to fit a width: at word boundaries, and inside a word only
// where the word alone is wider than the line (a long number, a DAC's name without
// spaces), so that no part of it is ever cut off. Line breaks in the text are kept.

#include <memory>

#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;
class QTextLayout;

namespace tray_app {

class WrappedText {
public:
    WrappedText(const QString& text, const QFont& font, qreal width);
    ~WrappedText();
    WrappedText(const WrappedText&) = delete;
    WrappedText& operator=(const WrappedText&) = delete;

    // The height of all its lines; at least one line's.
    int height() const;
    // Draws it in the painter's pen with its first line's top left at `at`.
    void draw(QPainter& painter, QPointF at) const;

private:
    std::unique_ptr<QTextLayout> layout_;
    int height_ = 0;
};

}  // namespace tray_app
