/*
 * Checks when Notices posts a desktop notification, and with what arguments, against a mock
 * notification server on a private D-Bus. A test starts the server, turns notifications on in the
 * stored preferences, feeds views to update(), and then asks the mock which method calls it
 * recorded. Replies and recorded calls arrive asynchronously, so the helpers poll with a deadline
 * while the event loop runs. The settings are cleared around each test, because the stored switch
 * decides whether anything is posted.
 */
#include "tray_app/desktop/notices.hpp"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSettings>

#include "support/private_bus.hpp"
#include "tray_app/model/preferences.hpp"

namespace tray_app {
namespace {

using testing::PrivateBus;

// The limit for each polling wait and for a blocking D-Bus call, 30 seconds; a wait that succeeds
// ends earlier.
constexpr int deadlineMs = 30'000;

const QString serverName = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");

// Only the state and the text to notify vary between tests; the other fields are fixed filler.
// Designated initialisers must follow the order in which the struct declares its fields.
PanelView viewWith(PanelView::State state, std::optional<QString> notify) {
    return PanelView{.state = state,
                     .dac = "ACME DAC",
                     .status = "Ready",
                     .title = "Ready",
                     .text = "",
                     .held = false,
                     .button = PanelView::Button::none,
                     .bitPerfect = false,
                     .quality = "",
                     .faults = 0,
                     .lowestBufferMs = 0,
                     .clock = "",
                     .limits = "PCM 384 kHz",
                     .notify = std::move(notify),
                     .check = std::nullopt,
                     .canCheck = false,
                     .dsdOn = false,
                     .confirmed = ""};
}

// A failure leaves the state at `ready`, so nothing is playing; the text alone marks it as news.
PanelView failed(const QString& notify) { return viewWith(PanelView::State::ready, notify); }

// A value inside a variant: D-Bus containers come as their marshalled form, empty
// ones sometimes as the type itself.
template <typename T>
T unpacked(const QVariant& value) {
    // The marshalled form has to be read out with qdbus_cast; value<T>() on it would give an empty
    // T.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

// The fields stand in the order of the arguments of `Notify`, and notifyCalls() fills them by
// position, so reordering them would mix up the values.
struct NotifyCall {
    QString app;
    // The number of the notification to take the place of; 0 asks for a new one.
    uint replaces;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

class NoticesTest : public ::testing::Test {
protected:
    // Clearing beforehand as well covers settings left by a run that ended before its TearDown.
    void SetUp() override { QSettings("tessaline", "tessaline").clear(); }
    void TearDown() override { QSettings("tessaline", "tessaline").clear(); }

    // A notification server on a bus of the test's own; `capabilities` as the server
    // lists them, separated by spaces, or its default list.
    bool startServer(const QString& capabilities = {}) {
        // A null string, the default argument, leaves the server its own list, while an empty but
        // non-null one would set an empty list. "body icon-static" gives `{"capabilities": "body
        // icon-static"}`.
        const QString parameters = capabilities.isNull() ? "{}" : QString(R"({"capabilities": "%1"})").arg(capabilities);
        return bus.isUp() && bus.startMock("notification_daemon", serverName, parameters);
    }

    // The method calls that the server has seen by `method`, each as its arguments.
    std::vector<QVariantList> callsOf(const QString& method) {
        auto ask = QDBusMessage::createMethodCall(serverName, serverPath, "org.freedesktop.DBus.Mock", "GetMethodCalls");
        ask << method;
        const QDBusMessage reply = bus.connection().call(ask, QDBus::Block, deadlineMs);
        std::vector<QVariantList> calls;
        // A failed call is recorded as a test failure and gives an empty list, so callers go on
        // without reading a reply that isn't there.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << reply.errorMessage().toStdString();
            return calls;
        }
        // The reply is an array of structures, each a time and an array of variants. `const`
        // matters: QDBusArgument has overloads of beginArray() and beginStructure() for writing
        // and for reading, and the const ones read.
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            // Not used, but it has to be read, since the values come in sequence and the arguments
            // follow it.
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant argument;
                list >> argument;
                // Takes the value out of its D-Bus wrapper; a container in it may still be
                // marshalled, which unpacked() deals with.
                arguments << argument.variant();
            }
            list.endArray();
            list.endStructure();
            calls.push_back(arguments);
        }
        list.endArray();
        return calls;
    }

    std::vector<NotifyCall> notifyCalls() {
        std::vector<NotifyCall> calls;
        for (const QVariantList& arguments : callsOf("Notify")) {
            // The indices below need all eight arguments. A call with another number is reported
            // and left out, so the count that tests see is smaller.
            if (arguments.size() != 8) {
                ADD_FAILURE() << "Notify with " << arguments.size() << " arguments";
                continue;
            }
            calls.push_back({arguments[0].toString(), arguments[1].toUInt(), arguments[2].toString(),
                             arguments[3].toString(), arguments[4].toString(),
                             unpacked<QStringList>(arguments[5]), unpacked<QVariantMap>(arguments[6]),
                             arguments[7].toInt()});
        }
        return calls;
    }

    // Waits until the server has seen `count` notifications, and gives them.
    std::vector<NotifyCall> waitForNotifications(std::size_t count) {
        std::vector<NotifyCall> calls;
        // The condition stores each poll's result in `calls`, so the last one is what gets
        // returned, even after a time-out. It accepts more than `count`, which is why the tests
        // check the exact size before they index.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (calls = notifyCalls()).size() >= count; }, deadlineMs))
            << calls.size() << " of " << count << " notifications";
        return calls;
    }

    // Whether a notification server answers, as the settings ask it.
    static bool permitted(Notices& notices) {
        // Empty until the callback has run, which keeps "no answer yet" apart from "answered no".
        // If the deadline passes, the test fails and the result is false.
        std::optional<bool> answer;
        // Must live until the wait is over: an answer is dropped once its context object is gone,
        // as the last test shows.
        QObject context;
        notices.requestAuthorization(&context, [&answer](bool granted) { answer = granted; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, deadlineMs));
        return answer.value_or(false);
    }

    // GoogleTest makes a new fixture for each test, so recorded calls don't carry over. The bus
    // also outlives each Notices, which is local to a test's body.
    PrivateBus bus;
};

TEST_F(NoticesTest, ANewTextRaisesOneNotificationWithItsBodyEscapedForMarkup) {
    ASSERT_TRUE(startServer());
    // Needed before update(), as cleared settings leave notifications off.
    Preferences().setNotifies(true);
    Notices notices(bus.connection());
    notices.update(failed("Can't play <b>Ãlbum</b> & \"Live\": 704 rate"));

    const auto calls = waitForNotifications(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app, "Tessaline");
    EXPECT_EQ(calls[0].replaces, 0u);
    EXPECT_EQ(calls[0].icon, "tessaline") << "the app's icon, by its name in the icon theme";
    EXPECT_EQ(calls[0].summary, "Track not played");
    // `<`, `>`, `&` and `"` become entities, while the apostrophe and the non-ASCII letter stay as
    // they are.
    EXPECT_EQ(calls[0].body.toStdString(), "Can't play &lt;b&gt;Ãlbum&lt;/b&gt; &amp; &quot;Live&quot;: 704 rate");
    EXPECT_TRUE(calls[0].actions.isEmpty());
    EXPECT_EQ(calls[0].hints, (QVariantMap{{"desktop-entry", "tessaline"}})) << "the desktop's settings for the app apply";
    EXPECT_EQ(calls[0].timeout, -1) << "the server's own time-out";
}

TEST_F(NoticesTest, AServerThatShowsPlainBodiesGetsTheTextAsItStands) {
    // This list lacks "body-markup", the capability by which a server says that it reads markup in
    // bodies. Escaped text would show its entities literally there.
    ASSERT_TRUE(startServer("body icon-static"));
    Preferences().setNotifies(true);
    Notices notices(bus.connection());
    notices.update(failed("Can't play <b>this</b> & that"));
    const auto calls = waitForNotifications(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "Can't play <b>this</b> & that");
}

TEST_F(NoticesTest, EachNewTextReplacesTheNotificationBefore) {
    ASSERT_TRUE(startServer());
    Preferences().setNotifies(true);
    Notices notices(bus.connection());
    // The same failure in views that follow each other is one notification.
    notices.update(failed("A"));
    notices.update(failed("A"));
    notices.update(failed("A"));
    // Had the repeated "A" been posted too, the exact counts of 2 and 3 further down would be off
    // as well, even if it reached the server after this check.
    ASSERT_EQ(waitForNotifications(1).size(), 1u);
    notices.update(failed("B"));
    ASSERT_EQ(waitForNotifications(2).size(), 2u);
    // Once something played, the same failure again is news; a view that plays and
    // reports a failure at once posts it.
    notices.update(viewWith(PanelView::State::playing, std::nullopt));
    // The view before it carried no text while playing, which makes Notices forget "B"; otherwise
    // this equal text would be dropped as a repeat.
    notices.update(viewWith(PanelView::State::playing, QString("B")));
    const auto calls = waitForNotifications(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].body, "A");
    EXPECT_EQ(calls[0].replaces, 0u);
    EXPECT_EQ(calls[1].body, "B");
    EXPECT_NE(calls[1].replaces, 0u);
    EXPECT_EQ(calls[2].body, "B");
    // A replacement keeps the number of what it replaces: "A" is given a number, the first "B"
    // names it and gets it back, and the second "B" names it again.
    EXPECT_EQ(calls[2].replaces, calls[1].replaces);
}

// Texts that come faster than the server answers still each replace the one before:
// a post waits for the number of the one before it.
TEST_F(NoticesTest, TextsInQuickSuccessionGoOutInOrderEachReplacingTheLast) {
    ASSERT_TRUE(startServer());
    Preferences().setNotifies(true);
    Notices notices(bus.connection());
    // The event loop doesn't run between these three calls, so no reply to "A" has been handled
    // when "B" and "C" arrive.
    notices.update(failed("A"));
    notices.update(failed("B"));
    notices.update(failed("C"));
    const auto calls = waitForNotifications(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].body, "A");
    EXPECT_EQ(calls[1].body, "B");
    EXPECT_EQ(calls[2].body, "C");
    EXPECT_EQ(calls[0].replaces, 0u);
    // "B" can only carry a number if it was held back until the server had answered "A"; sent at
    // once, it would carry 0 and stand beside it.
    EXPECT_NE(calls[1].replaces, 0u);
    EXPECT_EQ(calls[2].replaces, calls[1].replaces);
}

TEST_F(NoticesTest, NothingIsPostedWhileNotificationsAreOff) {
    ASSERT_TRUE(startServer());
    Notices notices(bus.connection());
    notices.update(failed("A"));
    // Turned on later, nothing comes until a view with a text arrives; the text that
    // came while they were off was not taken as shown.
    Preferences().setNotifies(true);
    // Turning the switch on posts nothing by itself, and neither does a view without a text, so
    // the single call found below belongs to the "A" that follows.
    notices.update(viewWith(PanelView::State::ready, std::nullopt));
    notices.update(failed("A"));
    const auto calls = waitForNotifications(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "A");
    EXPECT_EQ(calls[0].replaces, 0u);
    EXPECT_EQ(callsOf("GetCapabilities").size(), 1u) << "nothing went to the server while off";
}

TEST_F(NoticesTest, PermissionIsAServerThatAnswers) {
    ASSERT_TRUE(startServer());
    Notices notices(bus.connection());
    EXPECT_TRUE(permitted(notices));
    // The question is put as a call that any notification server answers without showing
    // something.
    EXPECT_EQ(callsOf("GetServerInformation").size(), 1u);
    EXPECT_TRUE(notifyCalls().empty()) << "asking shows nothing";
}

TEST_F(NoticesTest, WithoutAServerThereIsNoPermissionAndNothingBreaks) {
    ASSERT_TRUE(bus.isUp());
    Preferences().setNotifies(true);
    // The first connection works but has no server on it; the second names a connection that was
    // never opened, so calls on it can't be sent at all. Both must end in a plain "no".
    for (const QDBusConnection& connection : {bus.connection(), QDBusConnection(QStringLiteral("no such bus"))}) {
        Notices notices(connection);
        EXPECT_FALSE(permitted(notices));
        notices.update(failed("A"));
        // "B" queues behind "A", whose post fails and never yields a number. The failure has to
        // release the queue, or the question after it would wait until the deadline.
        notices.update(failed("B"));
        EXPECT_FALSE(permitted(notices)) << "answers still come after failed posts";
    }
}

TEST_F(NoticesTest, NoAnswerReachesAnAskerThatIsGone) {
    ASSERT_TRUE(startServer());
    Notices notices(bus.connection());
    bool answered = false;
    {
        // Destroyed at the end of the block, before the event loop has had a chance to deliver the
        // answer.
        QObject gone;
        notices.requestAuthorization(&gone, [&answered](bool) { answered = true; });
    }
    // Answers come in the order of the questions.
    EXPECT_TRUE(permitted(notices));
    // This means something only after permitted() has returned: its later question has been
    // answered by then, so the first answer has already come and been dropped.
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tray_app
