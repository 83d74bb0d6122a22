#include "tray_app/windows/panel_window.hpp"

#include <gtest/gtest.h>

namespace tray_app {
namespace {

TEST(PanelWindow, ThePopupHangsUnderItsItemAndStaysWholeOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(300, 400);
    struct Case {
        const char* where;
        QRect item;
        QPoint at;
    };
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
