/*
 * Exercises the Settings window without putting it on screen: its rows, buttons, appearance choice
 * and two switches, and how it is laid out and drawn. `make` builds a window whose actions only
 * record their names in `called`, so a test clicks a control and compares that list. The login
 * switch works on an autostart entry in a temporary folder, and the notifications switch asks a
 * server on a private message bus. Answers from that bus arrive only while events are processed,
 * so the tests decide whether a click or an answer comes first.
 */
#include "tray_app/windows/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include "support/drawing.hpp"
#include "support/private_bus.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {
namespace {

using testing::PrivateBus;

constexpr int deadlineMs = 30'000;

// The folder, the bus and the list of calls are new for each test. The settings store is shared by
// the whole process, which is why it is cleared before and after.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store().clear();
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(bus.isUp());
    }
    void TearDown() override { store().clear(); }

    static QSettings& store() {
        static QSettings settings(QStringLiteral("tessaline"), QStringLiteral("tessaline"));
        return settings;
    }

    // Left to the tests that need it: without this call the private bus has no notification
    // server, which is a case of its own.
    bool startNotificationServer() { return bus.startMock("notification_daemon", "org.freedesktop.Notifications"); }

    // Settings whose every action lands in `called`.
    std::unique_ptr<Settings> make(bool hasDAC, bool canCheckAgain) {
        // The actions capture the fixture, so a window from here must not outlive it; the tests
        // hold theirs in local variables. Designated initializers have to follow the order in
        // which SettingsActions declares its members.
        SettingsActions actions{
            .changeAppearance = [this](Appearance chosen) { called.push_back("appearance " + std::string(rawValue(chosen))); },
            .showSetup = [this] { called.push_back("showSetup"); },
            .uninstall = [this] { called.push_back("uninstall"); },
            .checkDSD = [this] { called.push_back("checkDSD"); },
            .saveReport = [this] { called.push_back("saveReport"); },
        };
        return std::make_unique<Settings>(hasDAC, canCheckAgain, std::move(actions), loginItem(), notices);
    }

    // An entry of the app's name, as the desktop's settings might leave it.
    bool writeEntry(const QString& extra) const {
        // The folder doesn't exist in a new temporary directory, and QFile doesn't create it.
        QDir().mkpath(folder.filePath("autostart"));
        QFile entry(entryPath());
        const QByteArray contents = ("[Desktop Entry]\nType=Application\nName=Tessaline\nExec=/opt/t\n" + extra).toUtf8();
        // Truncating replaces an earlier entry whole. A short write counts as a failure, so a test
        // never goes on with half an entry.
        return entry.open(QIODevice::WriteOnly | QIODevice::Truncate) && entry.write(contents) == contents.size();
    }

    // The space in the program's path is there to be quoted: unquoted, an Exec line would split it
    // into a program and an argument.
    LoginItem loginItem() const { return LoginItem(entryPath(), "/opt/Tessaline 2/tessaline"); }
    QString entryPath() const { return folder.filePath("autostart/tessaline.desktop"); }

    // Throws for a missing name or a wrong type, because the ASSERT macros need a function
    // returning void. GoogleTest reports the exception as a failure of the test, where a null
    // pointer would end the whole run.
    template <typename T = QWidget>
    static T& part(const Settings& settings, const char* name) {
        T* found = settings.findChild<T*>(name);
        if (!found) throw std::runtime_error(std::string("no part named ") + name);
        return *found;
    }

    // Shown in the window as it stands; a window that is never put on screen still knows.
    static bool shows(const Settings& settings, const char* name) { return part(settings, name).isVisibleTo(&settings); }

    // Every question to the notification server asked before this one has had its answer
    // when this one has: the bus keeps their order.
    void waitForEarlierAnswers() {
        bool answered = false;
        QObject context;
        // Whether the answer is yes or no doesn't matter, only that it has come.
        notices.requestAuthorization(&context, [&answered](bool) { answered = true; });
        ASSERT_TRUE(QTest::qWaitFor([&answered] { return answered; }, deadlineMs));
    }

    QTemporaryDir folder;
    // Declared before `notices`, which is built from its connection. Members are destroyed in
    // reverse order, so the bus also outlasts it.
    PrivateBus bus;
    Notices notices{bus.connection()};
    std::vector<std::string> called;
};

TEST_F(SettingsTest, TheDACRowShowsWhatIsKnown) {
    struct Variant {
        bool hasDAC;
        bool canCheckAgain;
        bool showsCheck;
        bool showsReport;
    };
    const Variant variants[] = {
        {false, false, false, false},
        {false, true, false, false},  // without a DAC, no check either
        {true, false, false, true},
        {true, true, true, true},
    };
    for (const auto& [hasDAC, canCheckAgain, showsCheck, showsReport] : variants) {
        // Names the variant in each failure, for instance "1 0" for a DAC that can't be checked
        // again.
        SCOPED_TRACE(std::to_string(hasDAC) + " " + std::to_string(canCheckAgain));
        const auto settings = make(hasDAC, canCheckAgain);
        EXPECT_EQ(shows(*settings, "dacRow"), hasDAC);
        EXPECT_EQ(shows(*settings, "checkAgain"), showsCheck);
        EXPECT_EQ(shows(*settings, "saveReport"), showsReport);
        // These two don't belong to the DAC and show in every variant.
        EXPECT_TRUE(shows(*settings, "showSetup"));
        EXPECT_TRUE(shows(*settings, "uninstall"));
    }
}

TEST_F(SettingsTest, TheButtonsCallWhatTheirLabelsSay) {
    const auto settings = make(true, true);
    const std::pair<const char*, const char*> buttons[] = {
        {"Check native DSD again", "checkDSD"}, {"Save DAC report…", "saveReport"},
        {"Set up your player", "showSetup"},    {"Uninstall…", "uninstall"},
    };
    for (const auto& [text, action] : buttons) {
        called.clear();
        QAbstractButton* found = nullptr;
        // Searches by the visible label and not by object name, since the test ties the text the
        // user reads to the action it causes.
        for (auto* button : settings->findChildren<QAbstractButton*>()) {
            if (button->text() == QString::fromUtf8(text)) found = button;
        }
        ASSERT_NE(found, nullptr) << text;
        found->click();
        // Comparing the whole list also catches a button that calls its action twice or calls
        // another one besides.
        EXPECT_EQ(called, std::vector<std::string>{action}) << text;
    }
}

TEST_F(SettingsTest, ANewViewChangesTheDACRowAndKeepsTheRest) {
    // The entry exists before the window is made, so the switch starts on, and the test can tell
    // whether a later setDAC resets it.
    ASSERT_TRUE(writeEntry(""));
    const auto settings = make(false, false);
    ASSERT_TRUE(part<QAbstractButton>(*settings, "openAtLogin").isChecked());
    settings->setDAC(true, false);
    EXPECT_TRUE(shows(*settings, "saveReport"));
    EXPECT_FALSE(shows(*settings, "checkAgain"));
    settings->setDAC(true, true);
    EXPECT_TRUE(shows(*settings, "checkAgain"));
    // Being able to check again isn't enough to keep the row: without a DAC it goes.
    settings->setDAC(false, true);
    EXPECT_FALSE(shows(*settings, "dacRow"));
    EXPECT_TRUE(part<QAbstractButton>(*settings, "openAtLogin").isChecked());
}

// A widget's own position is relative to its parent, so parts in different rows can be compared
// only after mapping to the window.
QRect placeOf(const QWidget& part, const QWidget& settings) { return QRect(part.mapTo(&settings, QPoint(0, 0)), part.size()); }

TEST_F(SettingsTest, TheAppearanceIsOneChoiceOfThreeInEvenPaddedSegmentsWithTheChosenOneMarked) {
    store().setValue("appearance", "light");
    const auto settings = make(true, true);
    const char* const names[] = {"appearance.mac", "appearance.light", "appearance.dark"};
    std::vector<int> widths;
    for (const char* name : names) {
        const auto& segment = part<QAbstractButton>(*settings, name);
        widths.push_back(segment.width());
        // The segment has to be at least 8 pixels wider than its text, 4 for each side.
        EXPECT_GE(segment.width() - widthOf(segment.text(), segment.font()), 2 * 4) << name << ": room on both sides";
        // The lookup takes a pointer to a non-const object, hence the cast; nothing is changed
        // through it.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QAbstractButton*>(&segment));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::RadioButton) << name;
        // What assistive technology is told has to agree with what the button shows.
        EXPECT_EQ(read->state().checked, segment.isChecked()) << name;
    }
    // One pixel of difference is allowed, because a width that doesn't divide by three leaves a
    // remainder: 100 would give 33, 33 and 34.
    EXPECT_LE(*std::max_element(widths.begin(), widths.end()) - *std::min_element(widths.begin(), widths.end()), 1);
    EXPECT_EQ(part(*settings, "appearance").accessibleName(), "Appearance");

    for (const Look look : {Look::light, Look::dark}) {
        const QImage image = testing::drawn(*settings, look);
        const auto faceOf = [&](const char* name) {
            const QRect place = testing::pixelsOf(part(*settings, name), *settings);
            // Sampled near the left end at middle height, to meet the segment's face and not its
            // label.
            return image.pixelColor(place.left() + 8, place.center().y());
        };
        // The chosen segment is filled with the text colour, the other two with the surface
        // colour.
        EXPECT_EQ(faceOf("appearance.light"), Theme::text.in(look)) << "the chosen one";
        EXPECT_EQ(faceOf("appearance.mac"), Theme::surface.in(look));
        EXPECT_EQ(faceOf("appearance.dark"), Theme::surface.in(look));
        // If a theme made these two colours nearly alike, the checks above would still pass while
        // nobody could see the choice.
        EXPECT_GT(testing::distance(Theme::text.in(look), Theme::surface.in(look)), 3 * 150) << "far apart";
    }
}

TEST_F(SettingsTest, TheColumnsOfTheTwoRowsOfButtonsLineUp) {
    const auto settings = make(true, true);
    const std::pair<const char*, const char*> columns[] = {{"checkAgain", "showSetup"}, {"saveReport", "uninstall"}};
    for (const auto& [upper, lower] : columns) {
        EXPECT_EQ(placeOf(part(*settings, upper), *settings).left(), placeOf(part(*settings, lower), *settings).left());
        EXPECT_EQ(placeOf(part(*settings, upper), *settings).right(), placeOf(part(*settings, lower), *settings).right());
    }
    // The window is 400 wide with a padding of 20 on each side. QRect's right is the last pixel
    // inside, left + width - 1, so the right column ends at 379 and not at 380.
    EXPECT_EQ(placeOf(part(*settings, "checkAgain"), *settings).left(), 20);
    EXPECT_EQ(placeOf(part(*settings, "uninstall"), *settings).right(), 400 - 20 - 1);
}

TEST_F(SettingsTest, OnlyARealChangeOfTheAppearanceCallsForIt) {
    // Has to be stored before the window is made, which is when the marked segment is expected to
    // follow it.
    store().setValue("appearance", "dark");
    const auto settings = make(false, false);
    const char* const segments[] = {"appearance.mac", "appearance.light", "appearance.dark"};
    const char* const labels[] = {"Same as system", "Light", "Dark"};
    for (int at = 0; at < 3; ++at) {
        auto& segment = part<QAbstractButton>(*settings, segments[at]);
        EXPECT_EQ(segment.text(), labels[at]);
        EXPECT_EQ(segment.isChecked(), at == 2) << "the stored appearance shows";
    }
    EXPECT_TRUE(called.empty()) << "showing the stored appearance calls nothing";

    // Already the chosen one, so the click changes nothing and calls nothing.
    part<QAbstractButton>(*settings, "appearance.dark").click();
    EXPECT_TRUE(called.empty());
    part<QAbstractButton>(*settings, "appearance.light").click();
    // The second click on the same segment must add no call: three clicks leave two entries in
    // `called`.
    part<QAbstractButton>(*settings, "appearance.light").click();
    part<QAbstractButton>(*settings, "appearance.mac").click();
    EXPECT_EQ(called, (std::vector<std::string>{"appearance light", "appearance mac"}));
    EXPECT_TRUE(part<QAbstractButton>(*settings, "appearance.mac").isChecked());
    EXPECT_FALSE(part<QAbstractButton>(*settings, "appearance.light").isChecked());
    // The action in this test only records the choice, so a changed value here would mean that the
    // window had stored it by itself.
    EXPECT_EQ(store().value("appearance").toString(), "dark") << "storing it is the action's work";
}

TEST_F(SettingsTest, OpenAtLoginWritesAndRemovesTheEntryAndShowsWhatHolds) {
    const auto settings = make(false, false);
    auto& toggle = part<QAbstractButton>(*settings, "openAtLogin");
    EXPECT_EQ(toggle.accessibleName(), "Open at login");
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(shows(*settings, "loginFailed"));

    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    // A new LoginItem looks at the entry itself, so this checks the file and not the switch's
    // memory.
    EXPECT_EQ(loginItem().status(), LoginItem::Status::enabled);
    EXPECT_FALSE(shows(*settings, "loginFailed"));

    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(SettingsTest, AFailedChangeShowsItsTextUntilAChangeSucceeds) {
    const auto settings = make(false, false);
    auto& toggle = part<QAbstractButton>(*settings, "openAtLogin");
    // A file where the autostart folder belongs: nothing can be written.
    ASSERT_TRUE(QFile(folder.filePath("autostart")).open(QIODevice::WriteOnly));
    toggle.click();
    EXPECT_FALSE(toggle.isChecked()) << "the switch shows what holds, not what was asked for";
    ASSERT_TRUE(shows(*settings, "loginFailed"));
    EXPECT_EQ(part<QLabel>(*settings, "loginFailed").text(), "Your autostart folder didn't allow this. Try again.");
    // Kept to compare with the height once the line is hidden again.
    const int withFailure = settings->height();

    // With the blocking file gone, the folder can be made. The failed attempt left the switch off,
    // so the next click asks for on again.
    ASSERT_TRUE(QFile::remove(folder.filePath("autostart")));
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_FALSE(shows(*settings, "loginFailed"));
    EXPECT_LT(settings->height(), withFailure) << "the line takes no room while hidden";
}

TEST_F(SettingsTest, TheSwitchFollowsChangesMadeElsewhereWhenTheAppComesBack) {
    // The entry is there but marked as hidden, so the presence of the file alone must not turn the
    // switch on.
    ASSERT_TRUE(writeEntry("Hidden=true\n"));
    const auto settings = make(false, false);
    auto& toggle = part<QAbstractButton>(*settings, "openAtLogin");
    EXPECT_FALSE(toggle.isChecked()) << "an entry that the desktop hides is off";

    ASSERT_TRUE(writeEntry(""));
    // The signals are emitted by hand in place of real switching between windows. Going inactive
    // must not read the entry again; only becoming active does, so the switch still shows the old
    // state after this line.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(toggle.isChecked());
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(toggle.isChecked());

    // The other direction: an entry deleted elsewhere turns the switch off at the next activation.
    ASSERT_TRUE(QFile::remove(entryPath()));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(toggle.isChecked());
}

TEST_F(SettingsTest, NotificationsStayOnWhenAServerAnswers) {
    ASSERT_TRUE(startNotificationServer());
    const auto settings = make(false, false);
    auto& toggle = part<QAbstractButton>(*settings, "notifications");
    EXPECT_EQ(toggle.accessibleName(), "Notify me when a track can't be played");
    EXPECT_FALSE(toggle.isChecked());
    toggle.click();
    // Checked before any event is processed, so the server's answer can't have arrived yet.
    EXPECT_TRUE(Preferences().notifies()) << "stored at once";
    // The switch is on already from the click; after the answer, the checks below show that a
    // permission leaves it so.
    waitForEarlierAnswers();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_TRUE(Preferences().notifies());
    EXPECT_FALSE(shows(*settings, "noticesRefused"));

    toggle.click();
    // Turning off needs no answer from the server, so nothing is waited for.
    EXPECT_FALSE(Preferences().notifies());
    EXPECT_FALSE(toggle.isChecked());
}

TEST_F(SettingsTest, WithoutAServerTheSwitchTurnsItselfOffAndSaysWhy) {
    const auto settings = make(false, false);
    auto& toggle = part<QAbstractButton>(*settings, "notifications");
    // No server was started, so the request can only fail; the switch is on until that is known.
    toggle.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(*settings, "noticesRefused"); }, deadlineMs));
    EXPECT_EQ(part<QLabel>(*settings, "noticesRefused").text(),
              "Your desktop shows no notifications. Turn them on in its notification settings, then turn this on "
              "again.");
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(Preferences().notifies());
    EXPECT_EQ(store().value("notifies").toBool(), false);
    // The window grew to show the whole text, wrapped.
    QImage image(settings->size(), QImage::Format_ARGB32);
    // The picture isn't looked at. Rendering carries out the pending layout, so that the sizes
    // measured below are the final ones.
    settings->render(&image);
    const auto& refusal = part<QLabel>(*settings, "noticesRefused");
    // Taller than one line of the font, so the text does wrap; on a single line the next check
    // would say nothing about wrapping.
    EXPECT_GT(refusal.heightForWidth(refusal.width()), QFontMetrics(refusal.font()).height()) << "two lines";
    EXPECT_GE(refusal.height(), refusal.heightForWidth(refusal.width()));
    // The text ends above the bottom padding of 20, so the window has grown with it.
    EXPECT_LE(refusal.mapTo(settings.get(), QPoint(0, refusal.height())).y(), settings->height() - 20);

    // The refusal turned the switch off, so this click turns it on and asks again. No events run
    // before the next two checks, which therefore see the window while the question is open.
    toggle.click();
    EXPECT_FALSE(shows(*settings, "noticesRefused")) << "hidden while the new request runs";
    EXPECT_TRUE(toggle.isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(*settings, "noticesRefused"); }, deadlineMs));
    EXPECT_FALSE(toggle.isChecked());
}

// Makes the running server answer or refuse the question whether notifications may
// show. The change is a call of its own, so it takes effect in order with the questions
// sent before it, and no event of the test's runs meanwhile.
void permit(PrivateBus& bus, bool permits) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.DBus.Mock", "AddMethod");
    // The arguments name the interface and the method to replace, its signatures, and the Python
    // code that the mock runs for each call. "ssss" stands for four strings, which the returned
    // tuple has to match.
    call << QString("org.freedesktop.Notifications") << QString("GetServerInformation") << QString() << QString("ssss")
         << QString(permits ? "ret = ('mock-notify', 'test vendor', '1.0', '1.2')"
                            : "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
    // Block waits without running the event loop. A mode that kept it running could deliver the
    // answer to an earlier question here, before the test has made its next click.
    const auto reply = bus.connection().call(call, QDBus::Block, deadlineMs);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// An answer to a request that the user has taken back since counts for nothing: it
// neither turns notifications back on nor says they were refused, nor undoes a later
// request's answer.
TEST_F(SettingsTest, AnAnswerAfterTheUserChangedTheSwitchAgainCountsForNothing) {
    ASSERT_TRUE(startNotificationServer());
    struct Case {
        const char* what;
        bool permits;
        bool onAgainPermitted;  // after on and off, turned on again while the server permits
        bool on;
    };
    // In the third case the first click asks and is refused, the second takes the request back,
    // and the third asks again once the server permits. Both answers arrive only afterwards: the
    // late refusal has to be ignored and the permission kept, so the switch ends on.
    const Case cases[] = {
        {"permitted, but turned off before the answer", true, false, false},
        {"refused, but turned off before the answer", false, false, false},
        {"refused while off, then permitted once on again", false, true, true},
    };
    // The store isn't cleared between cases. The first two leave the preference off and the last
    // leaves it on, so a case added after it would start from a different state.
    for (const auto& [what, permits, onAgainPermitted, on] : cases) {
        SCOPED_TRACE(what);
        const auto settings = make(false, false);
        auto& toggle = part<QAbstractButton>(*settings, "notifications");
        permit(bus, permits);
        toggle.click();
        // Follows the first click without any events between them, so the request is taken back
        // before its answer can be handled.
        toggle.click();
        if (onAgainPermitted) {
            permit(bus, true);
            toggle.click();
        }
        // Handles the answers to all the questions above; without it the checks would pass before
        // any late answer could do harm.
        waitForEarlierAnswers();
        EXPECT_EQ(toggle.isChecked(), on);
        EXPECT_EQ(Preferences().notifies(), on);
        EXPECT_FALSE(shows(*settings, "noticesRefused"));
    }
}

TEST_F(SettingsTest, TheWindowDrawsInTheLookItIsGivenWithoutAnEventLoop) {
    for (const Look look : {Look::light, Look::dark}) {
        const auto settings = make(true, true);
        // Set before the drawing, since render paints at once and the test never runs the event
        // loop to catch up.
        setLook(*settings, look);
        EXPECT_EQ(settings->width(), 400);
        QImage image(settings->size(), QImage::Format_ARGB32);
        // Nothing in the window should leave this showing: a pixel that isn't painted stays
        // transparent and differs from the theme's colours.
        image.fill(Qt::transparent);
        settings->render(&image);
        // Lies in the padding, where only the background is drawn.
        EXPECT_EQ(image.pixelColor(2, 2), Theme::background.in(look));
        const QWidget* divider = nullptr;
        for (const QWidget* child : settings->findChildren<QWidget*>()) {
            // The divider is found by its shape: one pixel high and as wide as the window without
            // its padding, 400 - 2 * 20 = 360.
            if (child->height() == 1 && child->width() == 360) divider = child;
        }
        ASSERT_NE(divider, nullptr) << "a line across the padded width";
        EXPECT_EQ(image.pixelColor(divider->mapTo(settings.get(), QPoint(100, 0))), Theme::line.in(look));
        const auto& toggle = part<QWidget>(*settings, "notifications");
        EXPECT_GE(toggle.x(), 20);
        EXPECT_EQ(toggle.width(), 360) << "the switch's row fills the width";
    }
}

}  // namespace
}  // namespace tray_app
