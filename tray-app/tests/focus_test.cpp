// A control that the keyboard moved the focus to draws a ring around itself; one that was
// only clicked, or has no focus, draws none.

#include "tray_app/widgets/focus.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "support/drawing.hpp"
#include "tray_app/widgets/buttons.hpp"
#include "tray_app/widgets/symbol.hpp"
#include "tray_app/widgets/toggle.hpp"

namespace tray_app {
namespace {

constexpr int deadlineMs = 30'000;

// One kind of control and how to make it. It holds a function and not a widget because each look
// gets a new window, which deletes its controls when it goes. The button comes without a parent
// and belongs to the window once it is in the layout.
struct Control {
    const char* kind;
    std::function<QAbstractButton*()> make;
};

TEST(FocusRing, ShowsOnEveryKindOfControlReachedByTheKeyboard) {
    const Control controls[] = {
        {"raised button", [] { return new RaisedButton("Return DAC"); }},
        {"answer", [] { return new RaisedButton("Clean tone", "A steady whistle"); }},
        {"chosen segment",
         [] {
             // Checkable has to come first, because Qt ignores setChecked() on a button that is
             // not checkable.
             auto* segment = new RaisedButton("Light");
             segment->setCheckable(true);
             segment->setChecked(true);
             return segment;
         }},
        {"quiet button", [] { return new QuietButton("Set up your player"); }},
        {"symbol button", [] { return new SymbolButton(Symbol::Shape::gearshape, 15, 24); }},
        {"toggle", [] { return new Toggle("Open at login"); }},
    };
    for (const Control& control : controls) {
        for (const Look look : {Look::light, Look::dark}) {
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            auto* first = new RaisedButton("First");
            QAbstractButton* tested = control.make();
            // `first` goes in before the tested control, so Tab leads from it to the tested one,
            // and another Tab leads away again.
            layout->addWidget(first);
            layout->addWidget(tested);
            window.show();
            window.activateWindow();
            // A widget has the focus only while its window is the active one, so the hasFocus()
            // checks below depend on this wait.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window, deadlineMs));
            // The ring is recognised by the highlight colour of the control's own palette.
            const QColor ring = tested->palette().color(QPalette::Highlight);
            // Draws the window afresh at each call and counts the ring's colour only in the pixels
            // of the tested control, so the same function serves all three steps.
            const auto ringPixels = [&] {
                const QImage image = testing::drawn(window, look);
                return testing::countNear(image, testing::pixelsOf(*tested, window), ring, 24);
            };

            // The reason given with the focus stands in for a real click: the control has the
            // focus but must show no ring.
            tested->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(tested->hasFocus()) << control.kind;
            EXPECT_EQ(ringPixels(), 0) << control.kind << ": focused by a click";

            // Takes the focus away from the tested control first, so that the key press brings it
            // back with Tab as the reason.
            first->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(first, Qt::Key_Tab);
            ASSERT_TRUE(tested->hasFocus()) << control.kind;
            EXPECT_GT(ringPixels(), 40) << control.kind << ": reached by Tab";

            // The ring has to go with the focus, even though the keyboard had brought it.
            QTest::keyClick(tested, Qt::Key_Tab);
            ASSERT_FALSE(tested->hasFocus()) << control.kind;
            EXPECT_EQ(ringPixels(), 0) << control.kind << ": the focus moved on";
        }
    }
}

}  // namespace
}  // namespace tray_app
