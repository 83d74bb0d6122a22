/*
 * Drives real panel windows on the screen and looks at keyboard focus, at what gets repainted, at
 * where a popup is placed and at which kind of window a platform gets. The fixture shows one
 * window and waits until it is active, because focus can't be checked before that. Its tests hand
 * setView a whole PanelView, made from playingView with a few fields changed, let the event loop
 * run, and then look controls up by object name. The placement and kindFor checks call static
 * functions and need no shown window.
 */
#include "tray_app/windows/panel_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QTest>

#include "support/views.hpp"

namespace tray_app {
namespace {

using State = PanelView::State;

// An upper limit and not a pause: the waits return as soon as the window is active.
constexpr int deadlineMs = 30'000;

using testing::playingView;

// The panel as a window of its own, shown and holding the keyboard.
class ShownPanel : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs against a
    // window without the focus.
    void SetUp() override {
        window_.setView(playingView(), {});
        window_.showBy({});
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, deadlineMs));
    }

    // Searches the present panel on every call and gives null when no control has the name. A new
    // view may remove a control, so look it up again after setView instead of keeping the pointer.
    QWidget* part(const char* name) const { return window_.panel()->findChild<QWidget*>(name); }

    // Moves the keyboard focus with Tab until it reaches the control named `name`.
    void tabTo(const char* name) {
        // The limit of 20 ends the loop when Tab never reaches the control. While nothing has the
        // focus yet, the key goes to the window itself.
        for (int tabs = 0; tabs < 20 && QApplication::focusWidget() != part(name); ++tabs) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window_, Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), part(name)) << name;
    }

    QString focused() const { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

    PanelWindow window_{PanelWindow::Kind::window};
};

TEST_F(ShownPanel, TheKeyboardFocusStaysOnTheSameControlAcrossNewViews) {
    struct Step {
        const char* what;
        const char* focusOn;
        PanelView next;
        const char* focusAfter;  // empty: the control is gone
    };
    PanelView counted = playingView();
    counted.faults = 7;
    PanelView paused = playingView();
    paused.state = State::paused;
    PanelView ready = paused;
    // Differs from `paused` in the hold as well as in the state: `paused` is expected to keep
    // returnDAC, `ready` to drop it.
    ready.state = State::ready;
    ready.held = false;
    const Step steps[] = {
        {"a counter changed", "returnDAC", counted, "returnDAC"},
        {"another state, the DAC still held", "returnDAC", paused, "returnDAC"},
        {"another state and its own button", "suggested", ready, "suggested"},
        {"the gear in every state", "settings", playingView(), "settings"},
        {"the return of the DAC is gone", "returnDAC", ready, ""},
    };
    for (const Step& step : steps) {
        // Every step starts from the playing view again; after `ready`, returnDAC is gone and Tab
        // couldn't reach it for the next step.
        window_.setView(playingView(), {});
        tabTo(step.focusOn);
        window_.setView(step.next, {});
        QApplication::processEvents();
        if (*step.focusAfter) {
            EXPECT_EQ(focused(), step.focusAfter) << step.what;
            // An equal name isn't enough, as a leftover control of an earlier panel would carry
            // the same one. The pointer shows that the focus is on the control that the panel
            // holds now.
            EXPECT_EQ(QApplication::focusWidget(), part(step.focusAfter)) << step.what << ": the new panel's control";
        } else {
            EXPECT_EQ(part(step.focusOn), nullptr) << step.what;
        }
    }
}

// Every region drawn in the window from now on, in the window's coordinates.
class Repaints : public QObject {
public:
    // Watches the window and the widgets that are in it at this moment; one created later isn't
    // seen. Qt drops the filters when this object is destroyed, so each watch ends with its scope.
    explicit Repaints(QWidget& window) : window_(window) {
        for (QWidget* widget : window.findChildren<QWidget*>()) widget->installEventFilter(this);
        // findChildren doesn't include the window itself.
        window.installEventFilter(this);
    }
    QRegion drawn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            // A paint region is in its widget's own coordinates. For a label at (20, 30), a
            // painted (0, 0, 50, 10) is added as (20, 30, 50, 10). The cast to QWidget holds
            // because the filter is installed on widgets only.
            drawn += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(&window_, QPoint(0, 0)));
        }
        // False passes the event on; true would keep the widget from painting.
        return false;
    }

private:
    QWidget& window_;
};

TEST_F(ShownPanel, AnUnchangedViewDrawsNothingAndAChangedCounterOnlyItself) {
    QTest::qWait(50);  // the first showing drawn
    const auto settle = [] {
        QApplication::processEvents();
        QTest::qWait(50);
    };
    QWidget* panel = window_.panel();
    {
        Repaints repaints(window_);
        window_.setView(playingView(), {});
        settle();
        EXPECT_TRUE(repaints.drawn.isEmpty()) << "nothing for an unchanged view";
    }
    // The first member is both the label's object name and the text in a failure. The lambdas
    // capture nothing, which is what lets them become plain function pointers.
    for (const auto& [name, change] : std::initializer_list<std::pair<const char*, void (*)(PanelView&)>>{
             {"faults", [](PanelView& view) { view.faults = 12; }},
             {"status", [](PanelView& view) { view.status = "Playing too"; }},
             {"clock", [](PanelView& view) { view.clock = "88.2 kHz"; }},
         }) {
        // The previous change is undone and drawn before the watcher exists, so that its repaint
        // isn't counted.
        window_.setView(playingView(), {});
        settle();
        Repaints repaints(window_);
        PanelView next = playingView();
        change(next);
        window_.setView(next, {});
        settle();
        EXPECT_EQ(window_.panel(), panel) << name << ": the same panel";
        const QWidget* label = part(name);
        // In the window's coordinates, as the collected regions are.
        const QRect place(label->mapTo(&window_, QPoint(0, 0)), label->size());
        EXPECT_FALSE(repaints.drawn.isEmpty()) << name;
        EXPECT_TRUE(QRegion(place).contains(repaints.drawn.boundingRect()))
            << name << ": drawn " << repaints.drawn.boundingRect().width() << "x" << repaints.drawn.boundingRect().height()
            << " for a label of " << place.width() << "x" << place.height();
    }
}

TEST(PanelWindow, ThePopupHangsUnderItsItemAndStaysWholeOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(300, 400);
    struct Case {
        const char* where;
        QRect item;
        QPoint at;
    };
    // The popup is centred on its item and then pushed back onto the screen: 1000 + 12 - 150 =
    // 862, while 1890 + 12 - 150 = 1752 is cut to 1920 - 300 = 1620, and 4 + 12 - 150 = -134
    // becomes 0. Its top is the item's lower edge, 24, unless it would then pass the bottom: 1080
    // + 400 doesn't fit, so it goes above, at 1056 - 400 = 656.
    const Case cases[] = {
        {"top bar, middle", {1000, 0, 24, 24}, {862, 24}},
        {"top bar, right corner", {1890, 0, 24, 24}, {1620, 24}},
        {"top bar, left corner", {4, 0, 24, 24}, {0, 24}},
        {"bottom bar: above the item", {1000, 1056, 24, 24}, {862, 656}},
        {"bottom right corner", {1900, 1056, 20, 24}, {1620, 656}},
    };
    for (const auto& test : cases) {
        const QRect placed = PanelWindow::placement(test.item, panel, screen);
        EXPECT_EQ(placed.topLeft(), test.at) << test.where;
        EXPECT_TRUE(screen.contains(placed)) << test.where;
    }
    // A screen shorter than the panel: its top stays in sight.
    EXPECT_EQ(PanelWindow::placement({1000, 0, 24, 24}, panel, QRect(0, 0, 800, 300)).topLeft(), QPoint(500, 0));
}

}  // namespace
}  // namespace tray_app

namespace tray_app {
namespace {

TEST(PanelWindowKind, FollowsThePlatformAndTheTray) {
    using Kind = PanelWindow::Kind;
    // Without a tray the platform doesn't matter. With one, both Wayland names give a flyout and
    // the others a popup.
    const std::tuple<const char*, bool, Kind> cases[] = {
        {"xcb", true, Kind::popup},        {"wayland", true, Kind::flyout}, {"wayland-egl", true, Kind::flyout},
        {"offscreen", true, Kind::popup},  {"xcb", false, Kind::window},    {"wayland", false, Kind::window},
    };
    for (const auto& [platform, hasTray, kind] : cases) {
        EXPECT_EQ(PanelWindow::kindFor(QString::fromLatin1(platform), hasTray), kind) << platform << " " << hasTray;
    }
    EXPECT_EQ(PanelWindow(Kind::popup).windowType(), Qt::Popup);
    EXPECT_EQ(PanelWindow(Kind::flyout).windowType(), Qt::Tool) << "no popup without a parent window";
    EXPECT_EQ(PanelWindow(Kind::window).windowType(), Qt::Window);
    EXPECT_TRUE(PanelWindow(Kind::flyout).windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(PanelWindowKind, AFlyoutClosesWhenItLosesTheFocusAndAWindowStays) {
    for (const PanelWindow::Kind kind : {PanelWindow::Kind::flyout, PanelWindow::Kind::window}) {
        PanelWindow panel(kind);
        panel.setView(testing::playingView(), {});
        panel.showBy({});
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, deadlineMs));
        // A second top-level window, whose activation takes the focus from the panel.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, deadlineMs));
        // One flag gives both expectations: the flyout is hidden and reports a recent close, the
        // window is still visible and reports none.
        const bool flyout = kind == PanelWindow::Kind::flyout;
        EXPECT_EQ(panel.isVisible(), !flyout);
        EXPECT_EQ(panel.closedJustNow(), flyout) << "the click on the tray item that took the focus opens nothing";
    }
}

}  // namespace
}  // namespace tray_app
