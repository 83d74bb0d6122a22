/*
 * Checks that ActivityHold keeps one inhibitor while it is told to hold and none otherwise,
 * against mocks of logind and of the desktop portal on private buses. The tests switch the hold on
 * and off and read back what the mock lists. Since the calls take effect over D-Bus, an expected
 * change is polled for, while the absence of a further change is checked after a fixed wait. The
 * portal tests build on the logind fixture and add a second bus, so both can be watched at once.
 */
#include "tray_app/desktop/activity_hold.hpp"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QTest>

#include "support/private_bus.hpp"

namespace tray_app {
namespace {

using testing::PrivateBus;

constexpr int deadlineMs = 30'000;

class ActivityHoldTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isUp() && bus.startMock("logind", "org.freedesktop.login1")); }

    // logind's inhibitors, as "what who why mode".
    QStringList inhibitors() {
        const auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "ListInhibitors");
        const QDBusMessage reply = bus.connection().call(call, QDBus::Block, deadlineMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QStringList out;
        // The reply is an array of structures that Qt doesn't unpack by itself. The const matters:
        // it selects the overloads of beginArray() and beginStructure() that read instead of
        // write.
        const auto list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint user = 0, process = 0;
            list.beginStructure();
            // The user and process ids have to be read to get through the structure, but they
            // differ between runs and so stay out of the result.
            list >> what >> who >> why >> mode >> user >> process;
            list.endStructure();
            out << QStringList{what, who, why, mode}.join(' ');
        }
        list.endArray();
        return out;
    }

    bool inhibitorsBecome(const QStringList& expected) {
        // qWaitFor() runs the event loop between the polls, so replies to the hold's own calls can
        // come in meanwhile.
        return QTest::qWaitFor([&] { return inhibitors() == expected; }, deadlineMs);
    }

    PrivateBus bus{PrivateBus::Kind::system};
    // No connection is registered under this name, so it is a disconnected one, and the tests that
    // pass it see logind's part alone.
    const QDBusConnection noBus{QStringLiteral("no session bus in this test")};
};

// One inhibitor, joined by spaces: "idle", the app's name, the reason "Playing to the DAC" and the
// mode "block".
const QStringList playing{"idle Tessaline Playing to the DAC block"};

TEST_F(ActivityHoldTest, TheIdleInhibitorIsHeldExactlyWhileTheDacIs) {
    ActivityHold hold(bus.connection(), noBus);
    hold.hold(false);
    EXPECT_TRUE(inhibitorsBecome({}));
    hold.hold(true);
    EXPECT_TRUE(inhibitorsBecome(playing));
    hold.hold(true);
    // A second inhibitor would need time to show up. Polling for the expected list would succeed
    // at once, as it already matches.
    QTest::qWait(100);
    EXPECT_EQ(inhibitors(), playing) << "one inhibitor, not two";
    hold.hold(false);
    EXPECT_TRUE(inhibitorsBecome({}));
    hold.hold(true);
    EXPECT_TRUE(inhibitorsBecome(playing));
}

TEST_F(ActivityHoldTest, AnInhibitorThatArrivesAfterItWasLetGoIsNotKept) {
    ActivityHold hold(bus.connection(), noBus);
    hold.hold(true);
    hold.hold(false);
    // The list may still be empty because the inhibitor hasn't arrived yet. The wait gives it time
    // to arrive, so that the check below is about its release.
    QTest::qWait(200);
    EXPECT_TRUE(inhibitorsBecome({}));
    hold.hold(true);
    hold.hold(false);
    hold.hold(true);
    EXPECT_TRUE(inhibitorsBecome(playing));
    // The first match may come before the answers to all three calls are in, so the list is
    // checked again later for a leftover from the first hold.
    QTest::qWait(200);
    EXPECT_EQ(inhibitors(), playing);
}

TEST_F(ActivityHoldTest, DroppingTheHoldLetsGo) {
    {
        ActivityHold hold(bus.connection(), noBus);
        hold.hold(true);
        ASSERT_TRUE(inhibitorsBecome(playing));
    }
    EXPECT_TRUE(inhibitorsBecome({}));
}

// The same hold through the desktop portal, beside logind's.
class PortalHoldTest : public ActivityHoldTest {
protected:
    void SetUp() override {
        ActivityHoldTest::SetUp();
        ASSERT_TRUE(session.isUp() && session.startMock(PORTAL_INHIBIT_TEMPLATE, "org.freedesktop.portal.Desktop"));
    }

    QStringList inhibitions() {
        // Asks the mock through its own interface which inhibitions are open at the moment, as the
        // portal's interface offers no such list.
        const auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.DBus.Mock", "Inhibitions");
        const QDBusMessage reply = session.connection().call(call, QDBus::Block, deadlineMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).toStringList();
    }

    bool inhibitionsBecome(const QStringList& expected) {
        return QTest::qWaitFor([&] { return inhibitions() == expected; }, deadlineMs);
    }

    PrivateBus session;
};

// The whole string is compared, so the number and the reason both have to match, and a second
// entry would fail the test too.
const QStringList idle{"8 Playing to the DAC"};

TEST_F(PortalHoldTest, ThePortalsIdleInhibitionIsHeldExactlyWhileTheDacIs) {
    {
        ActivityHold hold(bus.connection(), session.connection());
        hold.hold(true);
        EXPECT_TRUE(inhibitionsBecome(idle));
        EXPECT_TRUE(inhibitorsBecome(playing)) << "logind's too";
        hold.hold(true);
        QTest::qWait(100);
        EXPECT_EQ(inhibitions(), idle) << "one, not two";
        hold.hold(false);
        EXPECT_TRUE(inhibitionsBecome({}));
        hold.hold(true);
        hold.hold(false);
        // As with logind, an empty list right after the release could just mean that the
        // inhibition hasn't arrived.
        QTest::qWait(200);
        EXPECT_TRUE(inhibitionsBecome({})) << "one that arrives after it was let go is closed";
        hold.hold(true);
        // Left held on purpose, so that the end of the scope has something to let go.
        EXPECT_TRUE(inhibitionsBecome(idle));
    }
    EXPECT_TRUE(inhibitionsBecome({})) << "dropping the hold lets go";
}

}  // namespace
}  // namespace tray_app
