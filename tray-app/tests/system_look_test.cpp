/*
 * Checks which look SystemLook reports from two sources, the color scheme of a mock desktop portal
 * and the application's palette. The portal's 1 means dark and 2 light, and both win over the
 * palette; with 0, without a portal or without a bus the palette decides. The fixture starts each
 * of its tests from a light palette, and the portal tests start the mock before they construct
 * SystemLook. Later changes of the scheme reach it through the event loop, so the tests wait for
 * them instead of reading the look at once.
 */
#include "tray_app/looks/system_look.hpp"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include "support/private_bus.hpp"

namespace tray_app {
namespace {

using testing::PrivateBus;

constexpr int deadlineMs = 30'000;

QPalette paletteOf(Look look) {
    const QColor dark(0x20, 0x20, 0x24);
    const QColor light(0xF6, 0xF6, 0xF6);
    QPalette palette;
    palette.setColor(QPalette::Window, look == Look::dark ? dark : light);
    palette.setColor(QPalette::WindowText, look == Look::dark ? light : dark);
    return palette;
}

class SystemLookTest : public ::testing::Test {
protected:
    // The palette belongs to the whole application: a fixed light one makes the results
    // independent of the desktop, and TearDown() puts the old one back for the tests that follow.
    void SetUp() override {
        original_ = QGuiApplication::palette();
        QGuiApplication::setPalette(paletteOf(Look::light));
    }
    void TearDown() override { QGuiApplication::setPalette(original_); }

    // The portal on a bus of the test's own, starting with `scheme`.
    bool startPortal(PrivateBus& bus, unsigned scheme) {
        return bus.isUp() && bus.startMock(PORTAL_TEMPLATE, "org.freedesktop.portal.Desktop",
                                           QString(R"({"color-scheme": %1})").arg(scheme));
    }

    static void setScheme(PrivateBus& bus, unsigned scheme) {
        auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.DBus.Mock", "SetColorScheme");
        call << scheme;
        // The call returns once the mock has answered, which says nothing about SystemLook having
        // heard of it; callers wait for the look themselves. A failed assertion here leaves only
        // this function, not the test.
        const auto reply = bus.connection().call(call, QDBus::Block, deadlineMs);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

private:
    QPalette original_;
};

TEST(PaletteLook, DarkWhenTheWindowIsDarkerThanItsText) {
    EXPECT_EQ(paletteLook(paletteOf(Look::dark)), Look::dark);
    EXPECT_EQ(paletteLook(paletteOf(Look::light)), Look::light);
}

TEST_F(SystemLookTest, WithoutABusThePaletteDecides) {
    // No connection of this name was ever made, so the object is a disconnected one.
    SystemLook look(QDBusConnection(QStringLiteral("no such bus")));
    QSignalSpy changes(&look, &SystemLook::changed);
    EXPECT_EQ(look.look(), Look::light);
    QGuiApplication::setPalette(paletteOf(Look::dark));
    EXPECT_EQ(look.look(), Look::dark);
    EXPECT_EQ(changes.count(), 1);
    QGuiApplication::setPalette(paletteOf(Look::dark));
    EXPECT_EQ(changes.count(), 1) << "the same look again is no change";
}

TEST_F(SystemLookTest, TheLookThatThePortalPrefersWinsOverThePalette) {
    PrivateBus bus;
    ASSERT_TRUE(startPortal(bus, 1));
    SystemLook look(bus.connection());
    QSignalSpy changes(&look, &SystemLook::changed);
    // The look starts as light from the palette, so the portal's 1 arrives as a change to dark and
    // the signal is sure to come.
    ASSERT_TRUE(changes.wait(deadlineMs)) << "the portal's answer";
    EXPECT_EQ(look.look(), Look::dark);

    setScheme(bus, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return look.look() == Look::light; }, deadlineMs));
    // One change for the portal's first answer and one for the new scheme; the dark palette set
    // next must add none.
    EXPECT_EQ(changes.count(), 2);
    QGuiApplication::setPalette(paletteOf(Look::dark));
    EXPECT_EQ(look.look(), Look::light);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(SystemLookTest, NoPreferenceLeavesItToThePalette) {
    QGuiApplication::setPalette(paletteOf(Look::dark));
    PrivateBus bus;
    ASSERT_TRUE(startPortal(bus, 0));
    SystemLook look(bus.connection());
    QSignalSpy changes(&look, &SystemLook::changed);
    EXPECT_EQ(look.look(), Look::dark);

    setScheme(bus, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return look.look() == Look::light; }, deadlineMs));
    setScheme(bus, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return look.look() == Look::dark; }, deadlineMs));
    // To light and back to dark. A third signal would mean that the first answer, 0 over a dark
    // palette, was wrongly reported as a change.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(SystemLookTest, ABusWithoutThePortalLeavesItToThePalette) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isUp());
    SystemLook look(bus.connection());
    QGuiApplication::setPalette(paletteOf(Look::dark));
    EXPECT_EQ(look.look(), Look::dark);
}

}  // namespace
}  // namespace tray_app
