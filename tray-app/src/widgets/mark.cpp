/*
 * Draws the app's mark, a stroked frame around two tiles, from shapes on a square of 22 points.
 * drawMark renders it into an image of any size, with orange tiles over a blurred glow when
 * active. MarkEngine calls it for each request of a QIcon, and trayIcon and makeMark hand out such
 * icons. drawAppIcon paints the same shapes straight through a caller's painter, on a dark tile.
 */
#include "tray_app/widgets/mark.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

constexpr qreal side = 22;  // the mark's own size, in points
const QColor orange = QColor::fromRgbF(1.0f, 0.478431f, 0.121569f);
constexpr qreal glowAlpha = 0.7;
constexpr qreal glowBlur = 2.5;  // a blur radius, in points, twice the spread of the glow

// The frame is stroked; the two tiles inside it are filled, and they are what plays.
QPainterPath framePath() {
    QPainterPath path;
    path.addRoundedRect(QRectF(3.75, 3.75, 14.5, 14.5), 3.5, 3.5);
    return path;
}

QPainterPath tilesPath() {
    QPainterPath path;
    path.addRoundedRect(QRectF(6.5, 6.5, 4, 4), 1, 1);
    path.addRoundedRect(QRectF(11.5, 11.5, 4, 4), 1, 1);
    return path;
}

// The mark's points to the image's pixels: scaled to fit, centred.
QTransform placement(QSize pixels) {
    // The shorter side decides: 66 × 44 pixels give scale 2 and a mark of 44, moved right by 11.
    const qreal scale = std::min(pixels.width(), pixels.height()) / side;
    QTransform transform;
    // Translating before scaling keeps the offset in pixels; the other way round it would be
    // scaled too.
    transform.translate((pixels.width() - side * scale) / 2, (pixels.height() - side * scale) / 2);
    transform.scale(scale, scale);
    return transform;
}

// Weights for a blur in one direction, cut off at three sigma: sigma 2.5 gives a reach of 8 and 17
// weights.
std::vector<float> gaussian(float sigma) {
    const int reach = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> weights(2 * reach + 1);
    float total = 0;
    for (int at = -reach; at <= reach; ++at) {
        weights[at + reach] = std::exp(-(at * at) / (2 * sigma * sigma));
        total += weights[at + reach];
    }
    // The cut-off samples don't add up to 1 by themselves; dividing by their sum keeps a fully
    // covered area at full strength.
    for (float& weight : weights) weight /= total;
    return weights;
}

// The tiles' coverage, blurred, in orange: the glow that sits under them while playing.
QImage glowOf(const QPainterPath& tiles, QSize pixels, const QTransform& transform) {
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The block ends this painter before the mask's pixels are read below.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(transform);
        // Only the alpha is read afterwards; the orange comes in at the end.
        painter.fillPath(tiles, Qt::white);
    }
    const int width = pixels.width();
    const int height = pixels.height();
    // Sigma is half the blur radius, turned from points into pixels by the scale: at 44 pixels,
    // 2.5 / 2 × 2 = 2.5.
    const auto weights = gaussian(static_cast<float>(glowBlur / 2 * transform.m11()));
    const int reach = static_cast<int>(weights.size() / 2);

    std::vector<float> alpha(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < width; ++x) alpha[y * width + x] = qAlpha(row[x]) / 255.0f;
    }
    // Separable: along the rows, then along the columns.
    std::vector<float> across(alpha.size());
    // Two passes cost 2 × 17 steps per pixel with 17 weights, where one square pass would cost 17
    // × 17.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int from = x + k;
                // Pixels beyond the edge count as transparent, so the glow weakens towards the
                // border.
                if (from >= 0 && from < width) sum += weights[k + reach] * alpha[y * width + from];
            }
            across[y * width + x] = sum;
        }
    }
    QImage glow(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int from = y + k;
                if (from >= 0 && from < height) sum += weights[k + reach] * across[from * width + x];
            }
            const auto a = static_cast<float>(std::clamp(sum * glowAlpha, 0.0, 1.0));
            // The format holds premultiplied colour, so each channel is scaled by the alpha: at a
            // = 0.5, a red of 255 is stored as 128 with alpha 128.
            row[x] = qRgba(qRound(orange.red() * a), qRound(orange.green() * a), qRound(orange.blue() * a),
                           qRound(255 * a));
        }
    }
    return glow;
}

// Draws at the size of each request, never from a cache, so every scale is sharp.
class MarkEngine : public QIconEngine {
public:
    MarkEngine(bool active, QColor foreground) : active_(active), foreground_(foreground) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal ratio = painter->device()->devicePixelRatioF();
        // A 22 × 22 rectangle on a screen of ratio 2 is rendered at 44 × 44; the ratio set on the
        // image makes it cover the rectangle again.
        QImage image = drawMark(rect.size() * ratio, active_, foreground_);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }

    // In device pixels: the icon asks for the size times the screen's scale.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(drawMark(size, active_, foreground_));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(22, 22), QSize(44, 44)}; }
    QString key() const override { return QStringLiteral("tessaline-mark"); }
    QIconEngine* clone() const override { return new MarkEngine(*this); }

private:
    bool active_;
    QColor foreground_;
};

}  // namespace

QImage drawMark(QSize pixels, bool active, const QColor& foreground) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A QPainter can't begin on an image without pixels.
    if (pixels.isEmpty()) return image;
    const QTransform transform = placement(pixels);
    const QPainterPath tiles = tilesPath();

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn before the transform is set, because the glow is already in pixels, and before the
    // tiles, so it lies under them.
    if (active) painter.drawImage(0, 0, glowOf(tiles, pixels, transform));
    painter.setTransform(transform);
    painter.fillPath(tiles, active ? orange : foreground);
    // The frame keeps the foreground colour in both states; only the tiles turn orange.
    painter.strokePath(framePath(), QPen(foreground, 1.5));
    return image;
}

void drawAppIcon(QPainter& painter, const QRectF& box) {
    const qreal scale = std::min(box.width(), box.height()) / side;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), 5, 5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Puts the scaled square's middle on the box's, so a box that isn't square leaves equal room
    // on both sides.
    painter.translate(box.center() - QPointF(side, side) * scale / 2);
    painter.scale(scale, scale);
    // The dark look's colours, whatever the look around it: the icon is the same everywhere.
    painter.fillPath(tile, Theme::background.in(Look::dark));
    painter.fillPath(tilesPath(), orange);
    painter.strokePath(framePath(), QPen(Theme::text.in(Look::dark), 1.5));
    painter.restore();
}

// The QIcon takes ownership of the engine.
QIcon makeMark(bool active, const QColor& foreground) { return QIcon(new MarkEngine(active, foreground)); }

QIcon trayIcon(bool active, const QColor& foreground) {
    if (active) return makeMark(true, foreground);
    // The idle icon comes from the desktop's icon theme where it has one by this name; the drawn
    // mark is the fallback. The active one is drawn here in any case, glow included.
    return QIcon::fromTheme(QStringLiteral("tessaline-symbolic"), makeMark(false, foreground));
}

}  // namespace tray_app
