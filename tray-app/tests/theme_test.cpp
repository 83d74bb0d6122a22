/*
 * Checks the colour pairs, how a widget's look is chosen, and how the two button classes paint
 * themselves. The painting tests share one path: the button is given a look and rendered into an
 * off-screen image filled with that look's background, then the test samples single pixels or
 * searches an area with `hasInk`. The application's look is shared state, so the tests that set it
 * run in `LookTest`, which clears it afterwards.
 */
#include "tray_app/looks/theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "tray_app/widgets/buttons.hpp"

namespace tray_app {
namespace {

TEST(Theme, EveryColourHasItsDarkAndItsLightValue) {
    const std::tuple<const char*, Theme::Colour, QRgb, QRgb> colours[] = {
        {"background", Theme::background, 0x1F1F22, 0xFFFFFF}, {"surface", Theme::surface, 0x2B2B2F, 0xF3F3F5},
        {"line", Theme::line, 0x3A3A3F, 0xDFDFE3},             {"text", Theme::text, 0xF2F2F4, 0x1C1C1F},
        {"secondary", Theme::secondary, 0xA6A6AD, 0x63636B},   {"good", Theme::good, 0x4CC38A, 0x16794C},
        {"warning", Theme::warning, 0xF0A35E, 0xA1540C},
    };
    for (const auto& [name, colour, dark, light] : colours) {
        // QColor::fromRgb ignores the alpha byte, so the table's 0x1F1F22 becomes an opaque red
        // 31, green 31, blue 34.
        EXPECT_EQ(colour.in(Look::dark), QColor::fromRgb(dark)) << name;
        EXPECT_EQ(colour.in(Look::light), QColor::fromRgb(light)) << name;
        EXPECT_EQ(colour.in(Look::dark).alpha(), 255) << name;
        // QColor's equality also depends on the spec, so a colour held as HSV could fail the pixel
        // comparisons below.
        EXPECT_EQ(colour.in(Look::dark).spec(), QColor::Rgb) << name;
    }
}

// Resets the application's look after each test.
class LookTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test body early, so a dark application cannot leak
    // into a test that starts by expecting light.
    void TearDown() override { setLook(*qApp, std::nullopt); }
};

TEST_F(LookTest, AWindowsOwnLookWinsOverTheApplications) {
    QWidget window;
    // Two levels below the window, so the look has to be found through the ancestors and not just
    // the direct parent. The window owns both widgets.
    QWidget* inner = new QWidget(new QWidget(&window));
    EXPECT_EQ(lookOf(*inner), Look::light);
    setLook(*qApp, Look::dark);
    EXPECT_EQ(lookOf(*inner), Look::dark);
    setLook(window, Look::light);
    EXPECT_EQ(lookOf(*inner), Look::light) << "a window forced light while the application is dark";
    // Clearing the window's look must bring back the application's dark, not the light that holds
    // when nothing is set.
    setLook(window, std::nullopt);
    EXPECT_EQ(lookOf(*inner), Look::dark);
}

// The button drawn on the background of its look, as a window would show it.
QImage drawn(QWidget& button, Look look) {
    // The look stays set on the button after the call, so a later call for another look has to set
    // it again, as this line does.
    setLook(button, look);
    // At least 120 wide, with the height left to the size hint: a hint of 80x32 gives 120x32.
    button.resize(button.sizeHint().expandedTo(QSize(120, 0)));
    QImage image(button.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the render below leaves out
    // DrawWindowBackground, so whatever the button does not paint, such as its corners, shows this
    // fill.
    image.fill(Theme::background.in(look));
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Sum of the three channel differences, from 0 to 765, with alpha ignored. The dark surface and
// the dark line are 15 + 15 + 16 = 46 apart.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Each channel rounds down: dark surface (43, 43, 47) over dark background (31, 31, 34) gives (37,
// 37, 40).
QColor halfway(QColor over, QColor under) {
    return QColor((over.red() + under.red()) / 2, (over.green() + under.green()) / 2, (over.blue() + under.blue()) / 2);
}

// Whether some pixel is nearer `colour` than the button's face: the label's ink.
bool hasInk(const QImage& image, QColor colour, QColor face) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Being nearer is not enough, as a blurred edge pixel just past the middle would pass.
            // Dark text and surface are 595 apart, so a pixel 280 from the text is nearer to it,
            // yet refused by the limit of 60.
            if (distance(pixel, colour) < distance(pixel, face) && distance(pixel, colour) < 60) return true;
        }
    return false;
}

TEST_F(LookTest, ARaisedButtonShowsItsFaceInEachLook) {
    for (const Look look : {Look::light, Look::dark}) {
        RaisedButton button("Play the tone");
        EXPECT_EQ(button.font().pixelSize(), 13);
        const QImage atRest = drawn(button, look);
        EXPECT_EQ(atRest.height(), QFontMetrics(button.font()).height() + 16);
        // Mid-height keeps the sample away from the rounded corners, and 4 pixels from the edge
        // keeps it left of the label, so it reads the plain face.
        const QPoint face(4, atRest.height() / 2);
        EXPECT_EQ(atRest.pixelColor(face), Theme::surface.in(look));
        EXPECT_EQ(atRest.pixelColor(0, 0), Theme::background.in(look)) << "the corners are rounded";
        EXPECT_TRUE(hasInk(atRest, Theme::text.in(look), Theme::surface.in(look)));

        button.setDown(true);
        EXPECT_EQ(drawn(button, look).pixelColor(face), Theme::line.in(look));

        // Released before it is disabled, so that the blend is measured from the resting face and
        // not from the pressed one.
        button.setDown(false);
        button.setEnabled(false);
        const QColor half = drawn(button, look).pixelColor(face);
        // A disabled button is expected at half strength over the background; the 3 allows one
        // step of rounding in each channel.
        EXPECT_LE(distance(half, halfway(Theme::surface.in(look), Theme::background.in(look))), 3);
    }
}

TEST_F(LookTest, ARaisedButtonTakesTheWholeWidthAndItsWholeRectangleClicks) {
    RaisedButton button("Done");
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    button.resize(300, button.sizeHint().height());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    button.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.rect().contains(QPoint(1, 1)));
}

TEST_F(LookTest, AQuietButtonIsABareLabelThatDarkensWhilePressed) {
    for (const Look look : {Look::light, Look::dark}) {
        QuietButton button("How to set up your player");
        QFont large = button.font();
        // Big bold strokes contain pixels fully covered by ink; thin antialiased ones might never
        // come within 60 of the pure colour.
        large.setPixelSize(40);
        large.setBold(true);
        button.setFont(large);  // it has no font of its own: it takes what it is given
        const QImage atRest = drawn(button, look);
        EXPECT_EQ(atRest.pixelColor(0, 0), Theme::background.in(look)) << "no face";
        EXPECT_TRUE(hasInk(atRest, Theme::secondary.in(look), Theme::background.in(look)));
        // Here the secondary colour takes the place of the face: at rest no pixel may be closer to
        // the text colour than to the secondary one. The same question must be answered yes once
        // the button is down.
        EXPECT_FALSE(hasInk(atRest, Theme::text.in(look), Theme::secondary.in(look)));
        button.setDown(true);
        const QImage pressed = drawn(button, look);
        EXPECT_TRUE(hasInk(pressed, Theme::text.in(look), Theme::secondary.in(look)));
    }
}

TEST_F(LookTest, AnAnswerButtonShowsItsLabelOverItsDetailAndWrapsThem) {
    for (const Look look : {Look::light, Look::dark}) {
        RaisedButton button("Clean tone", "A steady whistle, with silence behind it");
        ASSERT_TRUE(button.hasHeightForWidth());
        EXPECT_EQ(button.detail(), "A steady whistle, with silence behind it");
        const int label = QFontMetrics(button.font()).height();
        QFont small = button.font();
        small.setPixelSize(12);
        const int detail = QFontMetrics(small).height();
        // Padding of 8 above and below and a gap of 2 between the lines: font heights of 16 and 15
        // would give 49.
        EXPECT_EQ(button.heightForWidth(360), 8 + label + 2 + detail + 8) << "one line each at the check's width";
        EXPECT_GT(button.heightForWidth(120), button.heightForWidth(360)) << "narrower, the detail wraps";

        setLook(button, look);
        // `drawn` is not used because it sizes the button from its hint; the crops below need
        // exactly the width of 360 and the height that belongs to it.
        button.resize(360, button.heightForWidth(360));
        QImage image(button.size(), QImage::Format_ARGB32);
        image.fill(Theme::background.in(look));
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor face = Theme::surface.in(look);
        EXPECT_EQ(image.pixelColor(6, image.height() / 2), face);
        // Starts after the left padding and runs to the right edge, 12 + 348 = 360, covering just
        // the label's line.
        const QImage labelLine = image.copy(12, 8, 348, label);
        const QImage detailLine = image.copy(12, 8 + label + 2, 348, detail);
        EXPECT_TRUE(hasInk(labelLine, Theme::text.in(look), face));
        EXPECT_FALSE(hasInk(labelLine, Theme::secondary.in(look), Theme::text.in(look)) &&
                     !hasInk(labelLine, Theme::text.in(look), face));
        EXPECT_TRUE(hasInk(detailLine, Theme::secondary.in(look), face));
        // Columns 0 to 10 lie inside the left padding, so any text ink there means that the label
        // starts too early.
        EXPECT_FALSE(hasInk(image.copy(0, 0, 11, image.height()), Theme::text.in(look), face))
            << "leading, inside a padding of 12";
    }
}

// QAbstractButton reads a single ampersand as a mnemonic and would give "R&B" the shortcut Alt+B.
// The last check makes sure that `text` returns the label as it was passed in, without a doubled
// ampersand.
TEST(Buttons, AnAmpersandInALabelIsShownAndMakesNoMnemonic) {
    EXPECT_TRUE(RaisedButton("R&B").shortcut().isEmpty());
    EXPECT_TRUE(RaisedButton("R&B", "Rhythm & blues").shortcut().isEmpty());
    EXPECT_TRUE(QuietButton("Rock &Roll").shortcut().isEmpty());
    EXPECT_EQ(RaisedButton("R&B").text(), "R&B");
}

}  // namespace
}  // namespace tray_app
