/*
 * Checks the app's mark by reading pixels of what drawMark() renders, then the icons that
 * makeMark() and trayIcon() build. The drawing tests run once for each scale and sample a few
 * fixed points, which are given on a 22 × 22 grid and scaled to the image. The icon test compares
 * pixmaps with direct drawings of the same size. The tray test switches Qt's process-wide icon
 * theme to a temporary one and back, to see both the themed icon and the drawn one.
 */
#include "tray_app/widgets/mark.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>

namespace tray_app {
namespace {

// As 8-bit channels this is 255, 122, 31.
const QColor orange = QColor::fromRgbF(1.0f, 0.478431f, 0.121569f);

// The sum of the differences in red, green and blue, from 0 to 765. Alpha is left out, so a faint
// pixel can be compared with a solid colour by its hue.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Points of the mark at 22 × 22: the middle of the first tile, a point of the frame's
// stroke, a point between the tiles, and one outside the frame.
struct Points {
    int scale;
    // Scales first and cuts to whole pixels after, so half units count: 8.5 gives pixel 8 at scale
    // 1, 17 at scale 2 and 25 at scale 3.
    QPoint at(qreal x, qreal y) const { return QPoint(int(x * scale), int(y * scale)); }
    QPoint tile() const { return at(8.5, 8.5); }
    QPoint frame() const { return at(11, 3.5); }
    QPoint beside() const { return at(11.5, 8.5); }
    QPoint outside() const { return at(1, 1); }
};

// Adds nothing to its base; it gives the tests below their parameter, the scale.
class MarkTest : public ::testing::TestWithParam<int> {};

TEST_P(MarkTest, IdleTheMarkIsPlainInTheForeground) {
    const Points points{GetParam()};
    // A dark and a light colour, so a mark drawn in a fixed colour would fail for one of them.
    for (const QColor foreground : {QColor(Qt::black), QColor(0xF2, 0xF2, 0xF4)}) {
        const QImage image = drawMark(QSize(22, 22) * points.scale, false, foreground)
                                 .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.pixelColor(points.tile()), foreground);
        EXPECT_EQ(image.pixelColor(points.frame()), foreground);
        EXPECT_EQ(image.pixelColor(points.beside()).alpha(), 0);
        EXPECT_EQ(image.pixelColor(points.outside()).alpha(), 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Fainter edge pixels are skipped, because 8-bit colour that is premultiplied
                // loses precision as alpha falls. For the rest, 6 is the limit for the three
                // channels together.
                if (pixel.alpha() > 64) {
                    ASSERT_LE(distance(pixel, foreground), 6) << x << "," << y;
                }
            }
    }
}

TEST_P(MarkTest, PlayingTheTilesAreOrangeAndGlow) {
    const Points points{GetParam()};
    const QColor foreground(Qt::black);
    const QImage image =
        drawMark(QSize(22, 22) * points.scale, true, foreground).convertToFormat(QImage::Format_ARGB32);
    EXPECT_LE(distance(image.pixelColor(points.tile()), orange), 3);
    EXPECT_EQ(image.pixelColor(points.tile()).alpha(), 255);
    EXPECT_EQ(image.pixelColor(points.frame()), foreground);
    // The same point is fully transparent when idle, so any colour here comes from the glow.
    const QColor glow = image.pixelColor(points.beside());
    EXPECT_GT(glow.alpha(), 10);
    // The limit is 178.5, so the glow stays clearly weaker than the solid tile beside it.
    EXPECT_LT(glow.alpha(), 0.7 * 255);
    EXPECT_LE(distance(glow, orange), 12) << "the glow is the orange, fainter";
    EXPECT_EQ(image.pixelColor(points.outside()).alpha(), 0);
}

// Each parametrised test runs at 22, 44 and 66 pixels a side.
INSTANTIATE_TEST_SUITE_P(Scales, MarkTest, ::testing::Values(1, 2, 3));

TEST(MarkIcon, IsDrawnAtTheSizeOfEachRequest) {
    const QIcon icon = makeMark(true, Qt::black);
    // value(0) gives an invalid size for an empty list, so an icon without sizes fails the check
    // instead of reading out of range.
    EXPECT_EQ(icon.availableSizes().value(0), QSize(22, 22));
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = icon.pixmap(QSize(22, 22), ratio);
        EXPECT_EQ(pixmap.size(), QSize(22, 22) * ratio);
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        // Equality in each pixel shows that the icon draws afresh for a ratio of 2, at 44 × 44; a
        // 22 × 22 picture scaled up would differ.
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32),
                  drawMark(QSize(22, 22) * ratio, true, Qt::black).convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_NE(makeMark(false, Qt::black).pixmap(QSize(22, 22)).toImage(), icon.pixmap(QSize(22, 22)).toImage());
}

// An icon theme of the test's own, holding the app's symbolic icon as the install puts it.
class ThemeWithTheIcon {
public:
    // The theme settings belong to the whole process, so the old ones are saved here, before the
    // body changes them.
    ThemeWithTheIcon() : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
        const QDir root(folder_.path());
        root.mkpath("hicolor/symbolic/apps");
        QFile index(root.filePath("hicolor/index.theme"));
        if (index.open(QIODevice::WriteOnly)) {
            // The name under `Directories` must match the folder made above. `Type=Scalable` with
            // its range of 8 to 512 lets a request for 22 use the folder, although its `Size` is
            // 16.
            index.write("[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
                        "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        }
        QFile::copy(QStringLiteral(TRAY_APP_DATA) + "/tessaline-symbolic.svg",
                    root.filePath("hicolor/symbolic/apps/tessaline-symbolic.svg"));
        QIcon::setThemeSearchPaths({folder_.path()});
        QIcon::setThemeName("hicolor");
    }
    // The second half of the tray test needs this, as it looks for the icon without this theme.
    ~ThemeWithTheIcon() {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setThemeName(name_);
    }

private:
    // Members go after the destructor's body has run, so the search paths no longer point here
    // when the folder is deleted.
    QTemporaryDir folder_;
    QStringList paths_;
    QString name_;
};

TEST(TrayIcon, IdleIsTheThemesSymbolicIconByItsNameAndPlayingTheOrangeMark) {
    {
        const ThemeWithTheIcon theme;
        const QIcon idle = trayIcon(false, Qt::black);
        EXPECT_EQ(idle.name(), "tessaline-symbolic") << "the tray gets the name and draws it in its colours";
        const QImage drawn = idle.pixmap(QSize(22, 22)).toImage();
        ASSERT_FALSE(drawn.isNull());
        // Counts the pixels more than half opaque, of 484 at 22 × 22. An icon can load and still
        // draw nothing, which the null check wouldn't show.
        int ink = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) ink += qAlpha(drawn.pixel(x, y)) > 128;
        EXPECT_GT(ink, 40) << "the file draws the mark";

        // The theme with the symbolic icon is still in force, so this shows that the playing state
        // passes it over.
        const QIcon playing = trayIcon(true, Qt::black);
        EXPECT_TRUE(playing.name().isEmpty()) << "no name that a tray would recolour";
        const QImage orangeMark = playing.pixmap(QSize(22, 22)).toImage();
        EXPECT_LT(distance(orangeMark.pixelColor(Points{1}.tile()), orange), 40);
    }
    // The block's end has put the old theme settings back, so the idle icon has to come from
    // drawing, and a drawn icon carries no theme name.
    const QIcon withoutTheme = trayIcon(false, Qt::black);
    EXPECT_TRUE(withoutTheme.name().isEmpty());
    EXPECT_LT(distance(withoutTheme.pixmap(QSize(22, 22)).toImage().pixelColor(Points{1}.frame()), Qt::black), 60)
        << "the drawn mark where the theme lacks the icon";
}

}  // namespace
}  // namespace tray_app
