#include "tray_app/widgets/wrapped_text.hpp"

#include <algorithm>
#include <array>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace tray_app {

namespace {

// The units that follow a number after a space in the texts shown.
constexpr std::array<QStringView, 14> units{u"Hz", u"kHz", u"MHz", u"GHz", u"ms", u"s",  u"min",
                                            u"dB", u"bit", u"bits", u"%",  u"kB", u"MB", u"GB"};

bool isUnit(QStringView word) {
    while (!word.isEmpty() && QStringView(u".,;:!?)").contains(word.back())) word.chop(1);
    return std::find(units.begin(), units.end(), word) != units.end();
}

// The space between a number and its unit becomes a no-break space.
QString withUnitsJoined(QString paragraph) {
    for (qsizetype at = 1; at + 1 < paragraph.size(); ++at) {
        if (paragraph[at] != u' ' || !paragraph[at - 1].isDigit()) continue;
        qsizetype end = at + 1;
        while (end < paragraph.size() && !paragraph[end].isSpace()) ++end;
        if (isUnit(QStringView(paragraph).mid(at + 1, end - at - 1))) paragraph[at] = QChar::Nbsp;
    }
    return paragraph;
}

bool isNumberPart(QChar c) { return c.isDigit() || c == u'.' || c == u','; }

// Between two characters of one number, such as "11.28|96".
bool insideNumber(QStringView text, qsizetype at) {
    if (at <= 0 || at >= text.size()) return false;
    const QChar left = text[at - 1];
    const QChar right = text[at];
    return isNumberPart(left) && isNumberPart(right) && (left.isDigit() || right.isDigit());
}

QString trimmedEnd(QStringView text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text.toString();
}

// The places in `text` after which a line may end, the text's end among them.
std::vector<qsizetype> boundaries(QTextBoundaryFinder::BoundaryType type, const QString& text) {
    std::vector<qsizetype> at;
    QTextBoundaryFinder finder(type, text);
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (type != QTextBoundaryFinder::Line || (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)) {
            at.push_back(next);
        }
    }
    if (at.empty() || at.back() != text.size()) at.push_back(text.size());
    return at;
}

class Breaker {
public:
    Breaker(const QFont& font, qreal width) : metrics_(font), width_(std::max<qreal>(width, 1)) {}

    bool fits(QStringView text) const { return metrics_.horizontalAdvance(trimmedEnd(text)) <= width_; }

    // How much of a word wider than the line goes on a line of its own: as far as it fits
    // up to a unit's space, else up to a character outside a number, and only when even
    // that is too wide, inside the number (which is then wider than the whole line).
    qsizetype cut(const QString& word) const {
        for (qsizetype at = word.size() - 1; at > 0; --at) {
            if (word[at - 1] == QChar::Nbsp && fits(QStringView(word).left(at))) return at;
        }
        const std::vector<qsizetype> graphemes = boundaries(QTextBoundaryFinder::Grapheme, word);
        for (const bool outsideNumbers : {true, false}) {
            for (auto at = graphemes.rbegin(); at != graphemes.rend(); ++at) {
                if (outsideNumbers && insideNumber(word, *at)) continue;
                if (fits(QStringView(word).left(*at))) return *at;
            }
        }
        return graphemes.front();
    }

private:
    QFontMetricsF metrics_;
    qreal width_;
};

}  // namespace

WrappedText::WrappedText(const QString& text, const QFont& font, qreal width) : font_(font) {
    const Breaker breaker(font, width);
    const auto finish = [this](QStringView line) { lines_.push_back(trimmedEnd(line).replace(QChar::Nbsp, u' ')); };
    for (const QString& paragraph : text.split(u'\n')) {
        const QString joined = withUnitsJoined(paragraph);
        QString line;
        qsizetype from = 0;
        for (const qsizetype to : boundaries(QTextBoundaryFinder::Line, joined)) {
            QString word = joined.mid(from, to - from);
            from = to;
            while (!word.isEmpty()) {
                if (breaker.fits(line + word)) {
                    line += word;
                    break;
                }
                if (!line.isEmpty()) {
                    finish(line);
                    line.clear();
                    continue;
                }
                const qsizetype cut = breaker.cut(word);
                if (cut >= word.size()) {
                    line = word;
                    break;
                }
                finish(QStringView(word).left(cut));
                word.remove(0, cut);
            }
        }
        finish(line);
    }
}

int WrappedText::height() const {
    const QFontMetrics metrics(font_);
    return static_cast<int>(lines_.size() - 1) * metrics.lineSpacing() + metrics.height();
}

void WrappedText::draw(QPainter& painter, QPointF at) const {
    const QFontMetrics metrics(font_);
    painter.setFont(font_);
    for (std::size_t line = 0; line < lines_.size(); ++line) {
        painter.drawText(at + QPointF(0, static_cast<qreal>(line) * metrics.lineSpacing() + metrics.ascent()),
                         lines_[line]);
    }
}

}  // namespace tray_app
