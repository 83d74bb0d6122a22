// Texts that fit are shown whole, at every scale of the screen, and a wrapped text keeps
// a number with its unit.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QProcess>

#include "support/views.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/buttons.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/widgets/wrapped_text.hpp"
#include "tray_app/windows/panel.hpp"

namespace tray_app {
namespace {

constexpr int deadlineMs = 60'000;
// Marks the child process. The test only checks that the variable is set; the scaling itself comes
// from QT_SCALE_FACTOR.
const char* const scaleVariable = "TESSALINE_TEST_SCALE";

PanelView playing(const QString& dac, const QString& clock) {
    PanelView view = testing::playingView();
    view.dac = dac;
    view.clock = clock;
    return view;
}

// Together with the names below this makes 14 times 7, so 98 panels at each scale.
const char* const clocks[] = {"44.1 kHz",  "48 kHz",  "88.2 kHz",  "96 kHz",     "176.4 kHz",  "192 kHz",
                              "352.8 kHz", "384 kHz", "705.6 kHz", "768 kHz",    "2.8224 MHz", "5.6448 MHz",
                              "11.2896 MHz", "22.5792 MHz"};
const char* const dacs[] = {"USB Audio Class 2 DAC", "iFi micro iDSD", "Topping D90SE", "RME ADI-2 DAC FS",
                            "Chord Mojo 2", "SMSL SU-9", "Tessaline"};

// Whether everything of a label is shown: its text whole, at its full size.
::testing::AssertionResult showsWhole(const Label& label) {
    // A label can shorten its text or shrink it to fit the width, so the text has to be unchanged
    // and the scale exactly 1.
    const Label::Fitted fitted = label.fitted(label.contentsRect().width());
    if (fitted.text == label.text() && fitted.scale == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << label.text().toStdString() << "\" shows as \""
                                         << fitted.text.toStdString() << "\" at " << fitted.scale << " in "
                                         << label.contentsRect().width() << " points";
}

// Runs in a child of the tests at each scale of the screen (TextsThatFit.AreWholeAtEveryScale).
TEST(TextsThatFit, DISABLED_AtThisScale) {
    // Fails at once when someone runs the disabled tests directly, where no scale was chosen.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(scaleVariable));
    for (const char* dac : dacs) {
        for (const char* clock : clocks) {
            const Panel panel(playing(dac, clock), {});
            // Found by object name: Panel has to keep the names "dac" and "clock" for these
            // labels, since findChild() gives null for a name it doesn't find.
            const auto* dacLabel = panel.findChild<Label*>("dac");
            const auto* clockLabel = panel.findChild<Label*>("clock");
            EXPECT_TRUE(showsWhole(*dacLabel));
            EXPECT_TRUE(showsWhole(*clockLabel));
            for (const auto* label : panel.findChildren<Label*>()) {
                // Only labels of this kind are held to the full width of their text; the others
                // are passed over.
                if (label->fit() == Label::Fit::ideal) {
                    EXPECT_GE(label->contentsRect().width(), widthOf(label->text(), label->font()))
                        << label->objectName().toStdString();
                }
            }
            for (const auto* button : panel.findChildren<QuietButton*>()) {
                EXPECT_GE(button->width(), widthOf(button->text(), button->font())) << button->text().toStdString();
            }
        }
    }
}

TEST(TextsThatFit, AreWholeAtEveryScale) {
    for (const char* scale : {"1", "1.25", "2"}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt reads the factor when the application starts, so each scale needs a process of its
        // own.
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert(scaleVariable, scale);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs this same program again with only the one test, which its DISABLED_ prefix would
        // otherwise keep from running.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=TextsThatFit.DISABLED_AtThisScale"});
        ASSERT_TRUE(child.waitForFinished(deadlineMs)) << scale;
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << "at scale " << scale << ":\n" << output.toStdString();
        // A filter that matches no test also exits with 0, so the count shows that the test really
        // ran, for instance after it was renamed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

// One text, the width to wrap it at and the lines expected. The width is given as a text and
// measured in the font under test, so the cases don't depend on the pixel sizes of the installed
// font.
struct Wrap {
    const char* text;
    const char* widthOf;  // the line is as wide as this text
    std::vector<QString> lines;
};

TEST(WrappedText, KeepsANumberWithItsUnit) {
    // In the first case the line is just wide enough to end after "768", but "768 kHz." moves down
    // as one piece and leaves the first line shorter than it could be.
    const Wrap cases[] = {
        {"Set your player to PCM 768 kHz.", "Set your player to PCM 768", {"Set your player to PCM", "768 kHz."}},
        {"DSD256 and PCM 384 kHz", "DSD256 and PCM 384 k", {"DSD256 and PCM", "384 kHz"}},
        {"The clock runs at 11.2896 MHz", "The clock runs at 11.28", {"The clock runs at", "11.2896 MHz"}},
        {"It goes back in 45 s.", "It goes back in 45", {"It goes back in", "45 s."}},
        // Too wide together: the unit goes to the next line, the number stays whole.
        {"11.2896 MHz", "11.2896 M", {"11.2896", "MHz"}},
        {"Gaps of 64 ms or more", "Gaps of 64 ms or more", {"Gaps of 64 ms or more"}},
        {"One\nTwo words", "One Two words", {"One", "Two words"}},
    };
    const QFont font = systemFont(13);
    for (const Wrap& wrap : cases) {
        const WrappedText wrapped(wrap.text, font, QFontMetricsF(font).horizontalAdvance(wrap.widthOf));
        EXPECT_EQ(wrapped.lines(), wrap.lines) << wrap.text;
        // Each line but the last adds a full line spacing and the last only the height of the
        // font, so two lines measure one spacing plus one height.
        EXPECT_EQ(wrapped.height(), static_cast<int>(wrap.lines.size() - 1) * QFontMetrics(font).lineSpacing() +
                                        QFontMetrics(font).height())
            << wrap.text;
    }
}

TEST(WrappedText, BreaksInsideAWordOrANumberOnlyWhenItIsWiderThanALine) {
    const QFont font = systemFont(17, QFont::Medium);
    const QFontMetricsF metrics(font);
    // The line holds about 10 of the 20 digits, or 13 of the 22 letters, so neither text can stay
    // whole.
    for (const auto& [text, widthOf] : {std::pair{"18446744073709551615", "1844674407"},
                                        std::pair{"ACMEReferenceConverter", "ACMEReference"}}) {
        const qreal width = metrics.horizontalAdvance(widthOf);
        const WrappedText wrapped(text, font, width);
        ASSERT_GT(wrapped.lines().size(), 1u) << text;
        QString whole;
        for (const QString& line : wrapped.lines()) {
            EXPECT_LE(metrics.horizontalAdvance(line), width) << text;
            whole += line;
        }
        // Joining the lines gives back the exact text, which also rules out hyphens or other
        // characters added at the breaks.
        EXPECT_EQ(whole, text) << "nothing lost";
    }
    // A number that fits a line of its own goes there whole.
    const WrappedText moved("Gaps 18446744073", font, metrics.horizontalAdvance("Gaps 1844674407"));
    // The line has room for "Gaps" and ten of the eleven digits. The number could be broken there,
    // but as it fits a line by itself it moves down whole.
    EXPECT_EQ(moved.lines(), (std::vector<QString>{"Gaps", "18446744073"}));
}

TEST(WrappedText, ThePanelsStatusWrapsWithTheNumberAndItsUnitTogether) {
    // Words before "96 kHz." until the number would still fit on the first line and its
    // unit would not.
    PanelView wide = playing("ACME", "96 kHz");
    wide.status = QString("Playing ").repeated(30);
    // A probe with a status far longer than one line tells the width and the font that the status
    // label gets; the text for the real panel is then built to measure.
    const Panel probe(wide, {});
    const auto* probeStatus = probe.findChild<Label*>("status");
    const int width = probeStatus->contentsRect().width();
    const QFontMetricsF metrics(probeStatus->font());
    QString lead = "Playing";
    while (metrics.horizontalAdvance(lead + " 96 kHz.") <= width) lead += " on";
    // Holds as long as " on" is narrower than " 96 kHz.": before the last word was added the
    // longer ending still fitted, so the lead with that word fits too.
    ASSERT_LE(metrics.horizontalAdvance(lead), width);

    PanelView view = playing("ACME", "96 kHz");
    view.status = lead + " 96 kHz.";
    const Panel panel(view, {});
    const auto* status = panel.findChild<Label*>("status");
    // Wraps the label's text again with its own font and width, to have the lines and the height
    // to compare the label with.
    const WrappedText shown(status->text(), status->font(), status->contentsRect().width());
    // Two lines exactly: the lead fills the first, and the number with its unit stands alone on
    // the second.
    ASSERT_EQ(shown.lines().size(), 2u);
    EXPECT_EQ(shown.lines().back(), "96 kHz.");
    EXPECT_EQ(status->height(), shown.height()) << "the label is as high as its lines";
}

}  // namespace
}  // namespace tray_app
