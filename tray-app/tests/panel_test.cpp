/*
 * Builds the tray panel from prepared views and checks its child widgets, their places, their
 * button actions and their drawn pixels. A test starts from viewOf, changes the fields it is
 * about, constructs a Panel and looks up children by object name, so renaming an object in the
 * panel breaks these lookups. Geometry checks use logical coordinates, while checks on a drawn
 * image use device pixels at twice that scale. A table of rows drives the per-state test, and the
 * later tests each take one trait, such as long titles or the buffer bar. The views are set by
 * hand and never pass through the JSON decoder.
 */
#include "tray_app/windows/panel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QLayout>
#include <QLocale>
#include <QTest>

#include "support/drawing.hpp"
#include "tray_app/widgets/buttons.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/widgets/symbol.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {
namespace {

using State = PanelView::State;
using Button = PanelView::Button;
using testing::countNear;
using testing::drawn;
using testing::nearest;
using testing::pixelsOf;

// An upper limit for waiting on the window system, not a delay: the Qt wait functions return as
// soon as their condition holds, so only a failing run takes this long.
constexpr int deadlineMs = 30'000;

// State, held and button are independent here, so a test can combine them freely. The title and
// text stay the same in every state, which means a difference in layout between two panels comes
// from the state and not from the words. Designated initialisers must follow the order in which
// PanelView declares its fields.
PanelView viewOf(State state, bool held = false, Button button = Button::none) {
    return PanelView{
        .state = state,
        .dac = "ACME One",
        .status = "Waiting for a player",
        .title = "DSD128",
        .text = "5.6 MHz",
        .held = held,
        .button = button,
        .bitPerfect = true,
        .quality = "Bit-perfect",
        .faults = 0,
        .lowestBufferMs = 64,
        .clock = "44.1 kHz",
        .limits = "DSD256 and PCM 384 kHz",
        .notify = std::nullopt,
        .check = std::nullopt,
        .canCheck = true,
        .dsdOn = false,
        .confirmed = "",
    };
}

// Which action each button called, in order.
struct Recorder {
    // An entry is added per call, so a button that fires twice or calls the wrong action changes
    // the list and fails an exact comparison.
    std::vector<std::string> called;

    // The callbacks keep a pointer to this recorder, so it must outlive the panel and must not be
    // moved while the panel lives. The tests declare the recorder before the panel, and reverse
    // destruction order then keeps the pointer valid.
    PanelActions actions() {
        const auto note = [this](const char* name) { return [this, name] { called.emplace_back(name); }; };
        return PanelActions{
            .returnDAC = note("returnDAC"),
            .openLoginItems = note("openLoginItems"),
            .openLocalNetwork = note("openLocalNetwork"),
            .showSetup = note("showSetup"),
            .showSettings = note("showSettings"),
            .checkDSD = note("checkDSD"),
            .quit = note("quit"),
        };
    }
};

// Searches the whole tree below the panel and gives null when no child has both this name and this
// type. Callers that dereference the result directly rely on the child being there; those that
// expect it to be absent in some states check first.
template <typename Widget = QWidget>
Widget* part(const QWidget& panel, const char* name) {
    return panel.findChild<Widget*>(QString::fromLatin1(name));
}

// Most panels here are never put on screen, where isVisible would be false for everything.
// isVisibleTo asks instead whether the child would be visible if the panel were. A child that was
// never created and one that is hidden both count as not shown.
bool shows(const QWidget& panel, const char* name) {
    const QWidget* widget = part(panel, name);
    return widget && widget->isVisibleTo(&panel);
}

// The place in panel coordinates, whatever the nesting. QRect's right and bottom are the last
// pixel inside, so a widget directly below another starts at bottom() + 1.
QRect placeOf(const QWidget& widget, const QWidget& panel) {
    return QRect(widget.mapTo(&panel, QPoint(0, 0)), widget.size());
}

// The three ways the title and text can be laid out: a large title with the text beside it, a
// large title with the text under it, and a smaller wrapping title with the text under it.
enum class Middle { playing, paused, other };

struct Row {
    State state;
    // Whether the return button is expected as well; it comes on top of any suggested action, so a
    // row can have both, one or neither.
    bool held;
    Button button;
    Theme::Colour dot;
    Middle middle;
    const char* suggested;  // the suggested action's label and what it calls; none without
    // The name Recorder notes for that action, not the label. It is null exactly when the
    // suggested label is null.
    const char* calls;
};

// Every state, each with and without a held DAC, and every kind of button among them.
const Row rows[] = {
    {State::setup, false, Button::openLoginItems, Theme::warning, Middle::other, "Turn it on", "openLoginItems"},
    {State::setup, true, Button::none, Theme::warning, Middle::other, nullptr, nullptr},
    {State::noHelper, false, Button::openLoginItems, Theme::warning, Middle::other, "Turn it on", "openLoginItems"},
    {State::noHelper, true, Button::showHow, Theme::warning, Middle::other, "Show me how", "showSetup"},
    {State::stuckHelper, false, Button::none, Theme::warning, Middle::other, nullptr, nullptr},
    {State::stuckHelper, true, Button::openLoginItems, Theme::warning, Middle::other, "Turn it on", "openLoginItems"},
    {State::wrongHelper, false, Button::showHow, Theme::warning, Middle::other, "Show me how", "showSetup"},
    {State::wrongHelper, true, Button::none, Theme::warning, Middle::other, nullptr, nullptr},
    {State::network, false, Button::openLocalNetwork, Theme::warning, Middle::other, "Open firewall settings", "openLocalNetwork"},
    {State::network, true, Button::openLocalNetwork, Theme::warning, Middle::other, "Open firewall settings", "openLocalNetwork"},
    {State::noDac, false, Button::none, Theme::secondary, Middle::other, nullptr, nullptr},
    {State::noDac, true, Button::showHow, Theme::secondary, Middle::other, "Show me how", "showSetup"},
    {State::checking, false, Button::checkDsd, Theme::secondary, Middle::other, "Show the check", "checkDSD"},
    {State::checking, true, Button::checkDsd, Theme::secondary, Middle::other, "Show the check", "checkDSD"},
    {State::problem, false, Button::showHow, Theme::warning, Middle::other, "Show me how", "showSetup"},
    {State::problem, true, Button::checkDsd, Theme::warning, Middle::other, "Check native DSD", "checkDSD"},
    {State::playing, false, Button::none, Theme::good, Middle::playing, nullptr, nullptr},
    {State::playing, true, Button::checkDsd, Theme::good, Middle::playing, "Check native DSD", "checkDSD"},
    {State::paused, false, Button::openLocalNetwork, Theme::warning, Middle::paused, "Open firewall settings", "openLocalNetwork"},
    {State::paused, true, Button::none, Theme::warning, Middle::paused, nullptr, nullptr},
    {State::ready, false, Button::checkDsd, Theme::secondary, Middle::other, "Check native DSD", "checkDSD"},
    {State::ready, true, Button::none, Theme::secondary, Middle::other, nullptr, nullptr},
};

// Parts that belong to playing alone. The test demands that they show in that state and also that
// they do not in the others, paused included.
const char* const playingParts[] = {"quality", "qualitySymbol", "qualityText", "details",  "divider", "gaps",
                                    "faults",  "buffer",        "lowestBuffer", "bufferBar", "clockRow", "clock"};

class PanelByState : public ::testing::TestWithParam<Row> {};

// One panel per row: first the parts common to the states, then the layout of the middle, then
// which action buttons show, and finally what clicking them calls.
TEST_P(PanelByState, ShowsWhatTheStateCallsFor) {
    const Row& row = GetParam();
    Recorder recorder;
    const Panel panel(viewOf(row.state, row.held, row.button), recorder.actions());
    EXPECT_EQ(panel.size().width(), 300);

    for (const char* name : {"header", "icon", "identity", "dac", "dot", "status", "settings", "middle", "title", "text",
                             "footer", "setUp", "quit"}) {
        EXPECT_TRUE(shows(panel, name)) << name;
    }
    EXPECT_EQ(part<Label>(panel, "dac")->text(), "ACME One");
    EXPECT_EQ(part<Label>(panel, "dac")->colour(), Theme::text);
    EXPECT_EQ(part<Label>(panel, "status")->text(), "Waiting for a player");
    EXPECT_EQ(part<Label>(panel, "status")->colour(), Theme::secondary);
    EXPECT_EQ(part<Symbol>(panel, "dot")->colour(), row.dot);
    EXPECT_EQ(part<Symbol>(panel, "dot")->shape(), Symbol::Shape::dot);

    const auto* title = part<Label>(panel, "title");
    const auto* text = part<Label>(panel, "text");
    EXPECT_EQ(title->text(), "DSD128");
    EXPECT_EQ(title->colour(), Theme::text);
    EXPECT_EQ(text->text(), "5.6 MHz");
    EXPECT_EQ(text->colour(), Theme::secondary);
    // Both places are taken in panel coordinates because the two labels need not share a parent,
    // and their own positions would then not be comparable.
    const QRect titlePlace = placeOf(*title, panel);
    const QRect textPlace = placeOf(*text, panel);
    switch (row.middle) {
        case Middle::playing:
            EXPECT_EQ(title->font().pixelSize(), 36);
            // The text starting above the title's last row means that the two overlap vertically,
            // which is how sharing a line is told from standing below.
            EXPECT_LT(textPlace.top(), titlePlace.bottom()) << "beside the title";
            EXPECT_GE(textPlace.left(), titlePlace.right() + 8);
            // A panel 300 wide with a margin of 16 has its last usable column at 300 - 16 - 1 =
            // 283, because QRect::right() is inclusive.
            EXPECT_EQ(textPlace.right(), 300 - 16 - 1) << "at the far end of the line";
            EXPECT_EQ(text->font().pixelSize(), 12);
            break;
        case Middle::paused:
            EXPECT_EQ(title->font().pixelSize(), 36);
            EXPECT_GT(textPlace.top(), titlePlace.bottom()) << "under the title";
            break;
        case Middle::other:
            EXPECT_EQ(title->font().pixelSize(), 22);
            EXPECT_EQ(title->fit(), Label::Fit::wraps);
            EXPECT_GT(textPlace.top(), titlePlace.bottom()) << "under the title";
            break;
    }
    for (const char* name : playingParts) EXPECT_EQ(shows(panel, name), row.state == State::playing) << name;

    // The container is expected as soon as either button is; with neither, it has to go too, or
    // its top margin of 14 would leave a gap above the footer.
    EXPECT_EQ(shows(panel, "actions"), row.suggested || row.held);
    EXPECT_EQ(shows(panel, "suggested"), row.suggested != nullptr);
    EXPECT_EQ(shows(panel, "returnDAC"), row.held);
    if (row.suggested) {
        EXPECT_EQ(part<RaisedButton>(panel, "suggested")->text(), row.suggested);
    }
    if (row.held) {
        EXPECT_EQ(part<RaisedButton>(panel, "returnDAC")->text(), "Return DAC to the system");
    }
    const QWidget* footer = part(panel, "footer");
    // Branches on whether the container exists at all, not on whether it shows, since a null
    // pointer has no layout to ask.
    if (const QWidget* actions = part(panel, "actions")) {
        EXPECT_EQ(actions->layout()->contentsMargins().top(), 14);
        EXPECT_EQ(placeOf(*footer, panel).top(), placeOf(*actions, panel).bottom() + 1);
    } else {
        // Without actions the footer must touch whatever comes last above it: the details while
        // playing, the middle otherwise.
        const QWidget* above = part(panel, row.state == State::playing ? "details" : "middle");
        EXPECT_EQ(placeOf(*footer, panel).top(), placeOf(*above, panel).bottom() + 1) << "no room left for actions";
    }

    // Built in the order of the clicks below: settings, suggested, return, set up, quit. For a
    // held DAC with a problem this gives showSettings, checkDSD, returnDAC, showSetup, quit. Where
    // the suggestion is to show how, showSetup appears twice, once from each button.
    std::vector<std::string> expected{"showSettings"};
    for (const char* name : {"settings", "suggested", "returnDAC", "setUp", "quit"}) {
        // Looked up by the common base class, since the names belong to different button types.
        // Buttons the row does not have are skipped, and click() works without the panel being on
        // screen.
        if (auto* button = part<QAbstractButton>(panel, name)) button->click();
    }
    if (row.calls) expected.emplace_back(row.calls);
    if (row.held) expected.emplace_back("returnDAC");
    expected.insert(expected.end(), {"showSetup", "quit"});
    EXPECT_EQ(recorder.called, expected) << "one action per button, the one it names";
}

// Names each case after its row, such as no_dac_held_show_how. GoogleTest needs unique names made
// of letters, digits and underscores; the names are unique because each pair of state and held
// occurs once in the table.
INSTANTIATE_TEST_SUITE_P(States, PanelByState, ::testing::ValuesIn(rows), [](const auto& info) {
    const Row& row = info.param;
    return std::string(rawValue(row.state)) + (row.held ? "_held_" : "_") + std::string(rawValue(row.button));
});

TEST(Panel, TheFixedTextsAndLabelsAreTheirOwn) {
    // No actions are given, which is fine as long as nothing is clicked: this test only reads
    // texts, fonts and sizes.
    const Panel panel(viewOf(State::playing), {});
    EXPECT_EQ(part<QuietButton>(panel, "setUp")->text(), "Set up your player");
    EXPECT_EQ(part<QuietButton>(panel, "setUp")->font().pixelSize(), 12);
    const auto* quit = part<QuietButton>(panel, "quit");
    EXPECT_EQ(quit->text(), "Quit Ctrl+Q");
    // The visible text carries the shortcut, while the name given to assistive technology leaves
    // it out, so the two are checked apart.
    EXPECT_EQ(quit->accessibleName(), "Quit Tessaline");
    const auto* settings = part<SymbolButton>(panel, "settings");
    EXPECT_EQ(settings->shape(), Symbol::Shape::gearshape);
    EXPECT_EQ(settings->accessibleName(), "Settings");
    EXPECT_EQ(settings->toolTip(), "Settings");
    EXPECT_EQ(settings->size(), QSize(24, 24));
    EXPECT_EQ(part<Label>(panel, "gapsCaption")->text(), "Gaps");
    EXPECT_EQ(part<Label>(panel, "bufferCaption")->text(), "Lowest buffer");
    EXPECT_EQ(part<Label>(panel, "bufferScale")->text(), "of 64 ms");
    EXPECT_EQ(part<Label>(panel, "clockCaption")->text(), "DAC clock");
    EXPECT_EQ(part<Label>(panel, "clockCaption")->colour(), Theme::secondary);
    EXPECT_EQ(part<Label>(panel, "clock")->text(), "44.1 kHz");
    EXPECT_EQ(part<Label>(panel, "clock")->colour(), Theme::text);
    EXPECT_EQ(part<Label>(panel, "clock")->font().pixelSize(), 12);
    EXPECT_EQ(part(panel, "icon")->size(), QSize(34, 34));
}

// The symbol and both colours must come from the bitPerfect flag, while the words are taken from
// the view unchanged. Running both values shows that neither look is a constant.
TEST(Panel, TheQualityLineFollowsBitPerfect) {
    for (const bool bitPerfect : {true, false}) {
        PanelView view = viewOf(State::playing);
        view.bitPerfect = bitPerfect;
        view.quality = bitPerfect ? "Bit-perfect" : "Interrupted 3 times since it started";
        const Panel panel(view, {});
        const auto* symbol = part<Symbol>(panel, "qualitySymbol");
        const auto* text = part<Label>(panel, "qualityText");
        EXPECT_EQ(symbol->shape(), bitPerfect ? Symbol::Shape::checkmark : Symbol::Shape::exclamationmarkTriangle);
        EXPECT_EQ(symbol->colour(), bitPerfect ? Theme::good : Theme::warning);
        EXPECT_EQ(text->colour(), bitPerfect ? Theme::good : Theme::warning);
        EXPECT_EQ(text->text(), view.quality);
        EXPECT_LT(placeOf(*symbol, panel).right(), placeOf(*text, panel).left());
    }
}

TEST(Panel, CountersShowAsPlainWholeNumbers) {
    // A locale that groups digits, to show that none is used.
    const QLocale before;
    // German formatting would write 1234567 as 1.234.567, so text made through the locale would
    // differ from std::to_string. The default must be set before the panel is built.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 18446744073709551615 is 2^64 - 1, the largest value the counters hold; passing through a
    // signed 64-bit type would turn it into -1. Each counter gets it in turn.
    for (const auto& [faults, lowest] : {std::pair<std::uint64_t, std::uint64_t>{18446744073709551615u, 1234567},
                                         std::pair<std::uint64_t, std::uint64_t>{1234567, 18446744073709551615u}}) {
        PanelView view = viewOf(State::playing);
        view.faults = faults;
        view.lowestBufferMs = lowest;
        const Panel panel(view, {});
        EXPECT_EQ(part<Label>(panel, "faults")->text(), QString::fromStdString(std::to_string(faults)));
        EXPECT_EQ(part<Label>(panel, "lowestBuffer")->text(), QString::fromStdString(std::to_string(lowest)));
        EXPECT_EQ(part<Label>(panel, "faults")->font().pixelSize(), 17);
        EXPECT_EQ(part<Label>(panel, "faults")->fit(), Label::Fit::wraps) << "twenty digits are never cut";
    }
    QLocale::setDefault(before);
}

// The filled share is the lowest buffer divided by 64 and stops at the full width: 32 fills half,
// 64 fills it all, and 80 looks the same as 64 although its label still says 80.
TEST(Panel, TheBufferBarFillsByTheLowestBufferOutOf64Ms) {
    struct Case {
        std::uint64_t lowestMs;
        bool quarter;        // filled a quarter of the way along
        bool threeQuarters;  // and three quarters
        bool end;            // and at its far end
    };
    for (const Case& each : {Case{0, false, false, false}, Case{32, true, false, false}, Case{64, true, true, true},
                             Case{80, true, true, true}}) {
        for (const Look look : {Look::light, Look::dark}) {
            PanelView view = viewOf(State::playing);
            view.lowestBufferMs = each.lowestMs;
            Panel panel(view, {});
            EXPECT_EQ(part<Label>(panel, "lowestBuffer")->text(), QString::number(each.lowestMs));
            const QImage image = drawn(panel, look);
            const QRect bar = pixelsOf(*part(panel, "bufferBar"), panel);
            // The image has two device pixels per logical one, so this is a bar 5 high. Fatal,
            // because the samples below are taken along its middle row.
            ASSERT_EQ(bar.height(), 10);
            const int middle = bar.center().y();
            // Tells whether the bar is filled at a share of its width. A pixel must match the fill
            // or the track colour exactly, so a blend or some third colour fails here instead of
            // passing as unfilled. The share has to stay below 1: at 1 the column would be one
            // past the bar's last pixel, which is why the end is sampled at 0.97.
            const auto fillAt = [&](double share) {
                const QColor pixel = image.pixelColor(bar.left() + int(share * bar.width()), middle);
                EXPECT_TRUE(pixel == Theme::good.in(look) || pixel == Theme::line.in(look)) << pixel.name().toStdString();
                return pixel == Theme::good.in(look);
            };
            EXPECT_EQ(fillAt(0.25), each.quarter) << each.lowestMs;
            EXPECT_EQ(fillAt(0.75), each.threeQuarters) << each.lowestMs;
            EXPECT_EQ(fillAt(0.97), each.end) << each.lowestMs;
            // Half full is the case that pins the boundary: three pixels before the middle must be
            // filled and three after it must not. The coarse samples at 0.25 and 0.75 would accept
            // an edge anywhere between them.
            if (each.lowestMs == 32) {
                EXPECT_EQ(image.pixelColor(bar.left() + bar.width() / 2 - 3, middle), Theme::good.in(look));
                EXPECT_EQ(image.pixelColor(bar.left() + bar.width() / 2 + 3, middle), Theme::line.in(look));
            }
            // An empty buffer must leave no trace of the fill anywhere in the bar, not even a
            // sliver at the left that the three samples would miss.
            if (each.lowestMs == 0) {
                EXPECT_EQ(countNear(image, bar, Theme::good.in(look), 30), 0);
            }
        }
    }
}

// A title of whole words, as long as it takes to be wider than `times` the width.
QString titleWiderThan(const QFont& font, int width, double times) {
    // Measures after each added word, so the result is the first length past the limit and
    // overshoots it by at most one word. The limit follows the installed font instead of a fixed
    // number of letters.
    QString title = "Piper";
    while (QFontMetricsF(font).horizontalAdvance(title) <= times * width) title += " Piper";
    return title;
}

// Three lengths cover the three outcomes for a title on one line: it is scaled down, it is scaled
// to the limit of 0.6 and cut with an ellipsis, or it is left at full size.
TEST(Panel, ALongTitleShrinksToSixtyPercentAndIsThenCut) {
    // The panel is a temporary that dies at the end of this line, so the font is copied out rather
    // than kept by reference. Asking the label itself keeps the measurements true to what it draws
    // with.
    const QFont font = part<Label>(Panel(viewOf(State::paused), {}), "title")->font();
    const int width = 300 - 2 * 16;

    PanelView view = viewOf(State::paused);
    // Just over 1.2 times the 268 available is about 322, which needs a scale near 0.83 and so
    // stays above the limit of 0.6.
    view.title = titleWiderThan(font, width, 1.2);
    // A precondition on the font, not on the panel: with very wide glyphs the last added word
    // could push the title past what shrinking can save.
    ASSERT_LT(QFontMetricsF(font).horizontalAdvance(view.title) * 0.6, width) << "the title fits once shrunk";
    const Panel shrunk(view, {});
    const auto* title = part<Label>(shrunk, "title");
    // Makes sure that the width passed to fitted() below is the one the label really has in the
    // panel.
    ASSERT_EQ(title->contentsRect().width(), width);
    const Label::Fitted fitted = title->fitted(width);
    EXPECT_EQ(fitted.text, view.title) << "shrunk, not cut";
    EXPECT_GT(fitted.scale, 0.6);
    EXPECT_LT(fitted.scale, 1);

    // More than twice 268 is over 536, and 0.6 of that is still about 322, so shrinking alone
    // cannot make it fit and the end has to go.
    view.title = titleWiderThan(font, width, 2);
    const Panel cut(view, {});
    const Label::Fitted cutLine = part<Label>(cut, "title")->fitted(width);
    EXPECT_EQ(cutLine.scale, 0.6);
    EXPECT_TRUE(cutLine.text.endsWith(QChar(0x2026))) << cutLine.text.toStdString();
    EXPECT_EQ(part<Label>(cut, "title")->height(), QFontMetrics(font).height()) << "one line";

    view.title = "DSD64";
    EXPECT_EQ(part<Label>(Panel(view, {}), "title")->fitted(width).scale, 1);
}

TEST(Panel, ALongTitleWhilePlayingLeavesTheTextBesideItWhole) {
    PanelView view = viewOf(State::playing);
    view.text = "2.8 MHz";
    // Wider than the whole panel even at the smallest scale, so the title would take the text's
    // room if the layout let it.
    view.title = titleWiderThan(systemFont(36, QFont::Medium), 300, 2);
    const Panel panel(view, {});
    const auto* title = part<Label>(panel, "title");
    const auto* text = part<Label>(panel, "text");
    // The text gets its full preferred width, so the title is the one that gives way.
    EXPECT_EQ(text->width(), text->sizeHint().width());
    EXPECT_EQ(placeOf(*text, panel).right(), 300 - 16 - 1);
    // Subtracting 1 turns the inclusive right edge into a count of free columns: a title ending at
    // 199 and a text starting at 208 have 208 - 199 - 1 = 8 between them.
    EXPECT_GE(placeOf(*text, panel).left() - placeOf(*title, panel).right() - 1, 8);
    EXPECT_EQ(title->fitted(title->contentsRect().width()).scale, 0.6);
}

TEST(Panel, ALongDacNameStaysOnOneLine) {
    PanelView view = viewOf(State::ready);
    view.dac = "ACME Reference Digital-to-Analogue Converter with a Name Longer than the Panel";
    const Panel panel(view, {});
    const auto* dac = part<Label>(panel, "dac");
    // The height of a single line in the label's own font shows that the name did not wrap; the
    // ellipsis checked next shows that it was cut instead.
    EXPECT_EQ(dac->height(), QFontMetrics(dac->font()).height());
    EXPECT_TRUE(dac->fitted(dac->contentsRect().width()).text.endsWith(QChar(0x2026)));
    EXPECT_LE(placeOf(*dac, panel).right(), placeOf(*part(panel, "settings"), panel).left());
}

// Names holding tags and an entity must come out character for character. With Qt's automatic
// format detection such a string could be rendered as rich text.
TEST(Panel, ADacNameIsShownAsPlainText) {
    PanelView view = viewOf(State::ready);
    view.dac = "<b>ACME</b> &amp; <img src=x>";
    view.status = "<i>Ready</i>";
    const Panel panel(view, {});
    EXPECT_EQ(part<Label>(panel, "dac")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<Label>(panel, "dac")->text(), view.dac);
    EXPECT_EQ(part<Label>(panel, "status")->textFormat(), Qt::PlainText);
    // The accessible name joins the name and the status with a comma and a space, also without
    // interpreting the markup.
    EXPECT_EQ(part(panel, "identity")->accessibleName(), view.dac + ", " + view.status);
}

TEST(Panel, CommandQInTheOpenPanelQuits) {
    Recorder recorder;
    Panel panel(viewOf(State::ready), recorder.actions());
    // This test needs a real window on screen, because Qt delivers a shortcut according to which
    // window is active. Hence also the fatal wait below: without activation the key press would
    // prove nothing.
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, deadlineMs));
    // Qt's ControlModifier is the Ctrl key, except on macOS, where Qt maps it to Command by
    // default.
    QTest::keyClick(&panel, Qt::Key_Q, Qt::ControlModifier);
    // Waits while events are processed, so the action may arrive after the key press has returned.
    // The comparison that follows then requires quit to have been called once and nothing else
    // with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder.called.empty(); }, deadlineMs));
    EXPECT_EQ(recorder.called, std::vector<std::string>{"quit"});
}

TEST(Panel, TheHeaderShowsTheAppsOwnIconInEitherLook) {
    // The tile is expected in the dark background colour under both looks, so the icon must not
    // follow the look the way the rest of the panel does.
    const QColor tile = Theme::background.in(Look::dark);
    const QColor orange = QColor::fromRgbF(1.0f, 0.478431f, 0.121569f);
    for (const Look look : {Look::light, Look::dark}) {
        Panel panel(viewOf(State::ready), {});
        const QImage image = drawn(panel, look);
        const QRect icon = pixelsOf(*part(panel, "icon"), panel);
        EXPECT_EQ(icon.size(), QSize(68, 68));
        // Six device pixels are three logical ones in from the icon's left edge, at half its
        // height.
        EXPECT_EQ(image.pixelColor(icon.left() + 6, icon.center().y()), tile) << "the dark tile";
        EXPECT_GT(countNear(image, icon, orange, 12), 100) << "the mark's orange tiles";
    }
}

TEST(Panel, DrawsAtTwiceItsSizeInEitherLook) {
    for (const Look look : {Look::light, Look::dark}) {
        for (const bool bitPerfect : {true, false}) {
            PanelView view = viewOf(State::playing);
            view.bitPerfect = bitPerfect;
            Panel panel(view, {});
            const QImage image = drawn(panel, look);
            EXPECT_EQ(image.size(), panel.size() * 2);
            EXPECT_EQ(image.width(), 600);
            const QColor background = Theme::background.in(look);
            // One pixel in from two opposite corners; the last column is width - 1, so width - 2
            // is the one before it.
            for (const QPoint corner : {QPoint(1, 1), QPoint(image.width() - 2, image.height() - 2)}) {
                EXPECT_EQ(image.pixelColor(corner), background);
            }
            // Magenta marks a pixel that the panel left undrawn, so the tolerance is zero and a
            // single one fails.
            EXPECT_EQ(countNear(image, image.rect(), Qt::magenta, 0), 0) << "the whole panel is drawn";

            const QRect dot = pixelsOf(*part(panel, "dot"), panel);
            // Raising the top by the height less 14 leaves the lowest 14 device rows, 7 logical
            // ones: at a height of 20 the top moves down by 6. The centre of the whole widget
            // could miss the dot.
            const QRect dotBox = dot.adjusted(0, dot.height() - 14, 0, 0);  // the dot sits at the bottom of its margin
            EXPECT_EQ(image.pixelColor(dotBox.center()), Theme::good.in(look));

            const QColor quality = (bitPerfect ? Theme::good : Theme::warning).in(look);
            const QRect symbol = pixelsOf(*part(panel, "qualitySymbol"), panel);
            // First at least one pixel must come very close to the expected colour, then enough
            // pixels must be near it to form a shape, and last the colour of the other quality
            // must be missing altogether.
            EXPECT_LE(nearest(image, symbol, quality), 6);
            EXPECT_GT(countNear(image, symbol, quality), 20);
            EXPECT_EQ(countNear(image, symbol, (bitPerfect ? Theme::warning : Theme::good).in(look), 30), 0);
            // The triangle's exclamation mark runs through the middle of the symbol; the
            // check mark leaves the middle empty.
            const QRect box = symbol.adjusted(0, symbol.height() - 26, 0, 0);
            const QRect middle(box.center() - QPoint(1, 1), QSize(3, 3));
            // Comparing the two booleans checks both directions: the colour must reach the middle
            // for the triangle and must stay away from it for the check mark.
            EXPECT_EQ(nearest(image, middle, quality) <= 30, !bitPerfect);
        }
    }
}

}  // namespace
}  // namespace tray_app
