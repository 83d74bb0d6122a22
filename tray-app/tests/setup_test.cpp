/*
 * Checks the setup guide through its child widgets, which are found by object names such as
 * "step2.title", so those names are part of what the tests pin down. Step 2 takes its title and
 * detail from the limits text, given to the constructor or later through setLimits; the tests
 * expect the other texts to be fixed. The last test renders the guide into an image in each look
 * and measures the layout, with no event loop running.
 */
#include "tray_app/windows/setup.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {
namespace {

// Inside a test, gtest's own member of that name hides the guide's.
using Guide = tray_app::Setup;

// Ends the detail of step 2 in both forms: alone when the limits are known, after the request to
// connect a DAC when they are empty.
const QString rateSentences =
    "In the settings of Tessaline, they are called Maximum DSD Rate and Maximum PCM Rate. "
    "Audirvana then converts only what your DAC can't play.";

QString textOf(const Guide& setup, const char* name) {
    // A missing label gives "(no step2.title)", so a comparison fails with the name in its message
    // instead of reading through a null pointer.
    const auto* label = setup.findChild<QLabel*>(name);
    return label ? label->text() : QString("(no %1)").arg(name);
}

TEST(SetupGuide, TheGuideQuotesTheDACsLimitsWhenItKnowsThem) {
    const std::tuple<QString, QString, QString> cases[] = {
        {"DSD256 and PCM 384 kHz", "Set the highest rates to DSD256 and PCM 384 kHz", rateSentences},
        {"", "Set the highest rates", "Connect your DAC to see its rates here. " + rateSentences},
        {"<b>PCM</b> & 96 kHz", "Set the highest rates to <b>PCM</b> & 96 kHz", rateSentences},
    };
    for (const auto& [limits, title, detail] : cases) {
        const Guide setup(limits);
        EXPECT_EQ(textOf(setup, "step2.title"), title);
        EXPECT_EQ(textOf(setup, "step2.detail"), detail);
        // The limits are text from outside the guide. In the third case "<b>PCM</b>" has to appear
        // with its tags, which Qt's automatic format could take for markup.
        EXPECT_EQ(setup.findChild<QLabel*>("step2.title")->textFormat(), Qt::PlainText);
    }
}

TEST(SetupGuide, ItFollowsTheLimitsOfEachNewView) {
    Guide setup("");
    setup.setLimits("PCM 192 kHz");
    EXPECT_EQ(textOf(setup, "step2.title"), "Set the highest rates to PCM 192 kHz");
    EXPECT_EQ(textOf(setup, "step2.detail"), rateSentences);
    // The accessible name has to follow too, or a screen reader would keep telling the old limits.
    EXPECT_TRUE(setup.findChild<QWidget*>("step2")->accessibleName().contains("PCM 192 kHz"));
    setup.setLimits("");
    EXPECT_EQ(textOf(setup, "step2.title"), "Set the highest rates");
}

TEST(SetupGuide, TheFixedTextsAndTheNumberedSteps) {
    const Guide setup("PCM 384 kHz");
    EXPECT_EQ(textOf(setup, "heading"), "Set up Audirvana");
    EXPECT_EQ(textOf(setup, "step1.title"), "Choose Tessaline");
    EXPECT_EQ(textOf(setup, "step1.detail"), "In the list of audio devices, it's under Network devices.");
    EXPECT_EQ(textOf(setup, "step3.title"), "Start at a low volume");
    EXPECT_EQ(textOf(setup, "step3.detail"),
              "Audirvana's volume moves your DAC's own volume control, so the music stays bit-perfect at any level. "
              "If your DAC has no volume control, use the one on your amplifier.");
    EXPECT_EQ(textOf(setup, "closing"), "Other players that can play to a UPnP or DLNA device work the same way.");
    for (const int step : {1, 2, 3}) {
        const auto* number = setup.findChild<QWidget*>(QString("step%1.number").arg(step));
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->accessibleName(), QString::number(step));
        EXPECT_EQ(number->size(), QSize(24, 24));
        EXPECT_TRUE(setup.findChild<QWidget*>(QString("step%1").arg(step))->accessibleName().startsWith(
            QString("%1. ").arg(step)));
    }
}

TEST(SetupGuide, ItDrawsWholeInTheLookItIsGivenWithoutAnEventLoop) {
    for (const Look look : {Look::light, Look::dark}) {
        Guide setup("DSD256 and PCM 384 kHz");
        setLook(setup, look);
        EXPECT_EQ(setup.width(), 400);
        // One image pixel for each widget pixel, so positions mapped to the guide can be used
        // directly as pixel positions below.
        QImage image(setup.size(), QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory; after the fill, a spot that nothing paints
        // can't match by chance.
        image.fill(Qt::transparent);
        setup.render(&image);
        // Every text wraps at the width it has and gets all the height it needs.
        for (const QLabel* text : setup.findChildren<QLabel*>()) {
            const std::string name = text->objectName().toStdString();
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << name;
            // Texts keep 20 pixels clear at the bottom and the right: at a width of 400, none may
            // reach past 380.
            EXPECT_LE(text->mapTo(&setup, QPoint(0, text->height())).y(), setup.height() - 20) << name;
            EXPECT_LE(text->mapTo(&setup, QPoint(text->width(), 0)).x(), setup.width() - 20) << name;
        }
        EXPECT_EQ(image.pixelColor(2, 2), Theme::background.in(look));
        // The disc is 24 by 24, so (5, 12) lies 7 pixels left of its centre, within the radius of
        // 12.
        const auto* disc = setup.findChild<QWidget*>("step1.number");
        // Left of the digit, inside the circle.
        const QPoint face = disc->mapTo(&setup, QPoint(5, 12));
        EXPECT_EQ(image.pixelColor(face), Theme::surface.in(look));
    }
}

}  // namespace
}  // namespace tray_app
