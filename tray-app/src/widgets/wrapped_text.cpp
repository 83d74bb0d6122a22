#include "tray_app/widgets/wrapped_text.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace tray_app {

WrappedText::WrappedText(const QString& text, const QFont& font, qreal width) {
    QString broken = text;
    broken.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout_ = std::make_unique<QTextLayout>(broken, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);
    // Lines are as far apart, and as high, as the font's metrics say, as in a text
    // drawn on one line.
    const QFontMetrics metrics(font);
    int lines = 0;
    layout_->beginLayout();
    for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, lines * metrics.lineSpacing()));
        ++lines;
    }
    layout_->endLayout();
    height_ = std::max(lines - 1, 0) * metrics.lineSpacing() + metrics.height();
}

WrappedText::~WrappedText() = default;

int WrappedText::height() const { return height_; }

void WrappedText::draw(QPainter& painter, QPointF at) const { layout_->draw(&painter, at); }

}  // namespace tray_app
