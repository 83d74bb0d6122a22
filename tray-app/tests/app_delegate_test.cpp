/*
 * Drives the whole AppDelegate against a fake core and notes what it asks of its dialogs and how
 * often it ends the event loop. A test sets up the fixture's fields, launches with a first view,
 * publishes further views as the core would, and then looks at windows, core calls and notes. The
 * fake core is one shared object and the preferences outlive a test, so both are cleared before
 * each one. The stop of the core can be held open, which lets the tests for quitting and
 * uninstalling look at the state in between.
 */
#include "tray_app/app_delegate.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "support/fake_core.hpp"
#include "support/manual_clock.hpp"
#include "support/private_bus.hpp"
#include "tray_app/desktop/systemd_service.hpp"
#include "tray_app/install/install_tree.hpp"
#include "tray_app/windows/panel_window.hpp"
#include "tray_app/model/preferences.hpp"
#include "tray_app/windows/window.hpp"

namespace tray_app {
namespace {

using testing::FakeCore;

constexpr int deadlineMs = 30'000;

// Builds a complete view as JSON. The check goes in as raw JSON, so it is either the word null or
// a whole object like the dialogue below, while state and dac are put between quotes without
// escaping and must not contain quotes or backslashes.
std::string viewJson(const std::string& state, const std::string& check = "null", const std::string& dac = "ACME DAC") {
    return R"({"state":")" + state + R"(","dac":")" + dac +
           R"(","status":"Ready","title":"Ready to play","text":"","held":false,"button":"none","bit_perfect":false,)"
           R"("quality":"","faults":0,"lowest_buffer_ms":0,"clock":"","limits":"PCM 384 kHz","notify":null,)"
           R"("check":)" + check + R"(,"can_check":true,"dsd_on":false,"confirmed":""})";
}

const std::string dialogue = R"({"title":"Check native DSD","text":"Ready?",)"
                             R"("buttons":[{"action":"play","label":"Play the tone"}],"listening":false})";

// The delegate with the fake core, without a helper, a bus or a real dialog; it notes
// what it asked and how often it ended the event loop.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake().reset();
        Preferences().removeAll();
    }

    void TearDown() override {
        // The delegate goes first, so that misuses of the core during its destruction count too.
        // The message with front() is evaluated just when the check fails, and then the list isn't
        // empty.
        delegate_.reset();
        EXPECT_TRUE(fake().misuses().empty()) << fake().misuses().front();
    }

    static FakeCore& fake() { return FakeCore::get(); }

    // The delegate, made at the first call; with `helper`, the app carries its helper.
    AppDelegate& delegate(std::unique_ptr<HelperService> helper = nullptr) {
        // The environment is fixed at the first call: executable and sessionBus have to be set
        // before it, and a helper passed later is ignored. The answers of the dialogs and
        // trayAvailable are read through this at each call, so a test may change them at any time.
        if (!delegate_) {
            const QDBusConnection noBus(QStringLiteral("no bus in this test"));
            Dialogs dialogs{
                .moveToApplications = [this] { asked.push_back("move"); },
                .confirmUninstall = [this] { asked.push_back("confirm"); return confirms; },
                .uninstalled = [this](const UninstallResult& result) { asked.push_back(result.message.toStdString()); },
                .reportPath = [this](const QString& name) -> std::optional<QString> {
                    // Notes the file name that was proposed, then answers with the test's path. An
                    // empty reportPath stands for a cancelled dialog.
                    asked.push_back(name.toStdString());
                    return reportPath;
                },
                .saveFailed = [this](const QString&) { asked.push_back("save failed"); },
            };
            delegate_ = std::make_unique<AppDelegate>(AppDelegate::Environment{
                .executable = executable,
                .helperService = std::move(helper),
                .clock = std::make_unique<testing::ManualClock>(),
                .systemBus = noBus,
                .sessionBus = sessionBus.value_or(noBus),
                .dialogs = std::move(dialogs),
                .terminate = [this] { ++terminated; },
                .trayAvailable = [this] { return trayAvailable(); },
            });
        }
        return *delegate_;
    }

    // Launches with `json` as the core's first view.
    void launch(const std::string& json = viewJson("ready")) {
        // Set before launch(), so that the model has a view as soon as launch() returns.
        fake().setView(json);
        delegate().launch();
        ASSERT_TRUE(delegate().model().view());
    }

    void publish(const std::string& json) {
        fake().publish(json);
        // Waiting makes sure that the core has handed over the view; running the pending events
        // then brings it to the delegate, so a test can check the windows right after this call.
        ASSERT_TRUE(fake().waitPublished());
        QCoreApplication::processEvents();
    }

    QString executable = "/usr/bin/tessaline";
    std::optional<QDBusConnection> sessionBus;
    // No tray unless a test says otherwise, so the panel is an ordinary window in most tests.
    std::function<bool()> trayAvailable = [] { return false; };
    int terminated = 0;
    bool confirms = true;
    std::optional<QString> reportPath;
    std::vector<std::string> asked;
    std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, ASecondQuitWhileTheCoreStopsWaitsForTheStop) {
    launch();
    // Keeps the core's stop from finishing until releaseStop(), which makes the time between the
    // two quits as long as the test needs.
    fake().holdStop();
    delegate().quit();
    ASSERT_TRUE(fake().waitStopEntered());
    delegate().quit();
    // Gives a termination that was wrongly queued the chance to happen before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 0) << "the process would end in the middle of the core's stop";
    fake().releaseStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated == 1; }, deadlineMs));
    // A quit after the end must not terminate or stop the core a second time.
    delegate().quit();
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(fake().stops(), 1);
}

TEST_F(AppDelegateTest, WithoutACoreQuittingEndsAtOnce) {
    fake().failStart();
    delegate().launch();
    // With no running core there is no stop to wait for, so the count is already 1 when quit()
    // returns, without any run of the event loop.
    delegate().quit();
    EXPECT_EQ(terminated, 1);
}

// A registration that is always in place.
class Registered : public HelperService {
public:
    // All three answer before they return, so the result of a launch can be checked without
    // waiting.
    void status(std::function<void(HelperStatus)> answer) override { answer(HelperStatus::enabled); }
    void registerService(bool, HelperDone done) override { done({}); }
    void unregisterService(bool, HelperDone done) override { done({}); }
};

TEST_F(AppDelegateTest, WithItsHelperTheAppRunsOnlyFromAPlaceThatOnlyRootCanChange) {
    // The system's temporary folder can be written by everyone. The app therefore asks to be moved
    // and terminates before it starts a core or makes a panel.
    executable = QDir::temp().filePath("tessaline");
    delegate(std::make_unique<Registered>()).launch();
    EXPECT_EQ(asked, std::vector<std::string>{"move"});
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(fake().started()) << "no core";
    EXPECT_FALSE(delegate().panelWindow());
}

// Registering, and so the place the app lies in, matters only for an installed app that
// uses the system's helper.
TEST_F(AppDelegateTest, TheMoveAlertIsNotShownWhereTheHelperIsNotRegistered) {
    QTemporaryDir prefix;  // under the temporary folder, which everyone may change
    const QString installed = QDir(prefix.path()).filePath("bin/tessaline");
    const auto tree = InstallTree::around(installed);
    ASSERT_TRUE(tree);
    // The unit file is created next, and that must happen inside the temporary prefix and not in a
    // real system folder.
    if (!tree->socketUnit.startsWith(prefix.path())) GTEST_SKIP() << "this build's units lie outside the prefix";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tree->socketUnit).path()));
    // An empty file is enough here, as its being there is what marks the app as installed with its
    // units.
    ASSERT_TRUE(QFile(tree->socketUnit).open(QIODevice::WriteOnly));

    struct Case {
        QString app;
        bool userHelper;
        bool alert;
    };
    // The same installed path alerts with the system's helper and not with the user's own. The
    // third app lies in a build folder under the same prefix and doesn't alert either.
    const Case cases[] = {
        {installed, false, true},
        {installed, true, false},
        {QDir(prefix.path()).filePath("build/dev/tray-app/tessaline"), false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.app.toStdString() + (test.userHelper ? " with the user's helper" : ""));
        // The old delegate has to go before the fake core is reset, and delegate() makes a new one
        // just when there is none. The notes and the count start afresh too, so each case is
        // judged alone.
        delegate_.reset();
        fake().reset();
        asked.clear();
        terminated = 0;
        executable = test.app;
        fake().setView(viewJson("ready"));
        delegate(SystemdService::forApp(test.app, test.userHelper, QDBusConnection(QStringLiteral("no bus")))).launch();
        EXPECT_EQ(asked, test.alert ? std::vector<std::string>{"move"} : std::vector<std::string>{});
        EXPECT_EQ(fake().started().has_value(), !test.alert);
        // In the alert case the app has terminated already and no core runs.
        if (!test.alert) delegate().quit();
    }
}

// The firewall's settings open only where a tool for them is installed.
TEST_F(AppDelegateTest, TheFirewallButtonIsThereOnlyWithAFirewallTool) {
    QTemporaryDir bin;
    struct OnlyOnPath {
        // Initialised before the constructor's body replaces PATH, so it holds the old value. The
        // destructor puts it back even when an ASSERT leaves the test early.
        QByteArray saved = qgetenv("PATH");
        explicit OnlyOnPath(const QString& folder) { qputenv("PATH", folder.toLocal8Bit()); }
        ~OnlyOnPath() { qputenv("PATH", saved); }
    } onlyBin(bin.path());
    std::string network = viewJson("network");
    // 15 is the length of "button":"none" with its quotes and colon: 8 + 1 + 6. The 16 further
    // down is that of "status":"Ready" in the same way.
    network.replace(network.find(R"("button":"none")"), 15, R"("button":"open_local_network")");
    launch(network);
    const auto suggested = [&] {
        // Searched anew at each call, because a published view may replace the panel and its
        // buttons.
        return delegate().panelWindow()->panel()->findChild<QAbstractButton*>(QStringLiteral("suggested"));
    };
    EXPECT_FALSE(suggested()) << "nothing to open";

    QFile tool(QDir(bin.path()).filePath("gufw"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    // The script leaves an empty file next to itself, named after it with ".opened" added, which
    // shows that the tool was run. It uses a shell builtin, as PATH leads to no other program.
    tool.write("#!/bin/sh\n: > \"$0.opened\"\n");  // nothing else is on PATH
    // Closed before it is run: the text has to be on disk, and Linux refuses to execute a file
    // that is still open for writing.
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Another status makes this view differ from the one on show, so the panel has something to
    // update and looks for the tool again.
    network.replace(network.find(R"("status":"Ready")"), 16, R"("status":"Hidden")");
    publish(network);
    ASSERT_TRUE(suggested());
    EXPECT_EQ(suggested()->text(), "Open firewall settings");
    suggested()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(tool.fileName() + ".opened"); }, deadlineMs));
    delegate().quit();
}

TEST_F(AppDelegateTest, WithItsHelperInAProtectedPlaceTheAppStarts) {
    // A file that exists in a folder which normally just root can change. It is not run; the
    // delegate takes it as its own path.
    executable = "/usr/bin/env";
    fake().setView(viewJson("ready"));
    delegate(std::make_unique<Registered>()).launch();
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(fake().started());
    EXPECT_EQ(fake().approvals(), std::vector<bool>{false}) << "registered: no approval needed";
    delegate().quit();
}

TEST_F(AppDelegateTest, WithoutATrayThePanelOpensAsAWindow) {
    launch();
    ASSERT_TRUE(delegate().panelWindow());
    EXPECT_EQ(delegate().panelWindow()->kind(), PanelWindow::Kind::window);
    // Polled, as the window need not be visible yet when launch() returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate().panelWindow()->isVisible(); }, deadlineMs));
    EXPECT_EQ(delegate().panelWindow()->panel()->width(), Panel::fixedWidth);
    delegate().quit();
}

TEST_F(AppDelegateTest, ATrayThatComesAfterTheStartTakesThePanel) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.isUp());
    sessionBus = bus.connection();
    const QString watcher = "org.kde.StatusNotifierWatcher";
    // Asks the bus at each call, so the answer turns true once the mock below takes the name.
    trayAvailable = [&bus, &watcher] { return bus.connection().interface()->isServiceRegistered(watcher).value(); };
    launch();
    // The watcher isn't there yet, so the app starts with the window in place of a tray item.
    EXPECT_EQ(delegate().trayItem(), nullptr);
    EXPECT_EQ(delegate().panelWindow()->kind(), PanelWindow::Kind::window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate().panelWindow()->isVisible(); }, deadlineMs));

    // Taking the name on the bus is the sole signal here; the test doesn't call the delegate,
    // which has to notice the tray by itself.
    ASSERT_TRUE(bus.startMock(STATUS_NOTIFIER_WATCHER_TEMPLATE, watcher));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate().trayItem() != nullptr; }, deadlineMs)) << "the tray is taken";
    EXPECT_EQ(delegate().trayItem()->toolTip(), "Tessaline. Ready");
    EXPECT_EQ(delegate().panelWindow()->kind(), PanelWindow::Kind::popup) << "this platform's panel for a tray";
    EXPECT_FALSE(delegate().panelWindow()->isVisible()) << "the window that stood in for the tray is gone";
    EXPECT_EQ(delegate().panelWindow()->panel()->findChild<QWidget*>("title")->property("text"), "Ready to play")
        << "the new panel shows the view";
    delegate().quit();
}

TEST_F(AppDelegateTest, EscClosesAWindowAndCtrlQQuitsOnceFromThePanel) {
    launch();
    delegate().showSetup();
    const auto windows = QApplication::topLevelWidgets();
    // The setup window is found by its title among all top-level widgets.
    const auto found = std::ranges::find(windows, QString("Set up your player"), &QWidget::windowTitle);
    ASSERT_NE(found, windows.end());
    QWidget* setup = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(setup));
    // Shortcuts work just in the active window, and a test platform may not activate a window by
    // itself. The panel needs the same further down.
    QApplication::setActiveWindow(setup);
    QTest::keyClick(setup, Qt::Key_Escape);
    EXPECT_FALSE(setup->isVisible());

    PanelWindow* panel = delegate().panelWindow();
    delegate().showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QApplication::setActiveWindow(panel);
    QTest::keyClick(panel, Qt::Key_Q, Qt::ControlModifier);
    // The quit goes through the core's stop, so the termination comes later. The one stop counted
    // below shows that the key press was handled once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated == 1; }, deadlineMs));
    EXPECT_EQ(fake().stops(), 1);
}

TEST_F(AppDelegateTest, TheCheckWindowOpensForTheUserAndOnlyTheirClosingTellsTheCore) {
    launch();
    delegate().checkDSD();
    // The request goes to the core at once, while the window waits until a view brings a dialogue.
    EXPECT_EQ(fake().checks(), std::vector<std::string>{"open"});
    EXPECT_FALSE(delegate().checkWindow()) << "no dialogue yet";
    publish(viewJson("checking", dialogue));
    ASSERT_TRUE(delegate().checkWindow());
    EXPECT_TRUE(delegate().checkWindow()->isVisible());

    // The core ends the check: the window goes, and nothing goes back to the core.
    publish(viewJson("ready"));
    // The window is hidden and not destroyed, so the pointer still holds and the same check can be
    // made again below.
    EXPECT_FALSE(delegate().checkWindow()->isVisible());
    EXPECT_EQ(fake().checks(), std::vector<std::string>{"open"});

    // A check that the core opens by itself doesn't open the window.
    publish(viewJson("checking", dialogue));
    EXPECT_FALSE(delegate().checkWindow()->isVisible());
    delegate().checkDSD();
    EXPECT_TRUE(delegate().checkWindow()->isVisible()) << "the dialogue is there already";
    delegate().checkWindow()->close();
    // One "open" for each checkDSD() and one "close" for the user's closing. The end that came
    // from the core and the check it opened by itself add nothing.
    EXPECT_EQ(fake().checks(), (std::vector<std::string>{"open", "open", "close"}));
    delegate().quit();
}

TEST_F(AppDelegateTest, TheReportIsSavedUnderTheDacsNameWithTheHeader) {
    fake().setReport("DAC: ACME");
    launch(viewJson("ready", "null", "ACME 2/3: X"));
    QTemporaryDir folder;
    reportPath = folder.filePath("report.txt");
    delegate().saveReport();
    // The slash and the colon can't stand in file names everywhere, and each becomes a hyphen:
    // "ACME 2/3: X" turns into "ACME 2-3- X".
    ASSERT_EQ(asked, std::vector<std::string>{"Tessaline report ACME 2-3- X.txt"});
    QFile saved(*reportPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("Tessaline ")) << "the app's name and version first";

    // The folder "missing" doesn't exist, so the file can't be opened for writing and the failure
    // is reported.
    reportPath = folder.filePath("missing/report.txt");
    delegate().saveReport();
    EXPECT_EQ(asked.back(), "save failed");
    reportPath.reset();
    delegate().saveReport();
    // Three saves note three proposed names, and the second adds "save failed", which makes 4. A
    // message or a failure after the cancelled one would make it 5.
    EXPECT_EQ(asked.size(), 4u) << "a cancelled save writes nothing and says nothing";
    delegate().quit();
}

TEST_F(AppDelegateTest, UninstallingEndsTheCheckStopsTheCoreAndQuitsOnlyAtTheEnd) {
    launch();
    delegate().checkDSD();
    publish(viewJson("checking", dialogue));
    ASSERT_TRUE(delegate().checkWindow() && delegate().checkWindow()->isVisible());
    // Set to true so that its removal can be seen at the end, as it reads false once the settings
    // are gone.
    Preferences().setNotifies(true);
    fake().holdStop();
    delegate().uninstall();
    ASSERT_TRUE(fake().waitStopEntered());
    EXPECT_EQ(fake().checks(), (std::vector<std::string>{"open", "close"})) << "the check ends before the core stops";
    // Comes while the uninstall waits for the held stop. If this quit terminated the app, the rest
    // of the uninstall would not run.
    delegate().quit();  // meanwhile: the uninstall quits by itself
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 0);
    fake().releaseStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated == 1; }, deadlineMs));
    // The user is asked first and told the result last, with no other dialog between them. The
    // result is noted by the time the app terminates.
    EXPECT_EQ(asked, (std::vector<std::string>{"confirm", "Tessaline is uninstalled"}));
    EXPECT_FALSE(Preferences().notifies()) << "the settings are gone";
}

TEST_F(AppDelegateTest, ACancelledUninstallChangesNothing) {
    // The answer to the confirmation. The core still runs and the preference is still there
    // afterwards, so nothing may be stopped or removed before the user agrees.
    confirms = false;
    launch();
    Preferences().setNotifies(true);
    delegate().uninstall();
    EXPECT_TRUE(delegate().model().isRunning());
    EXPECT_TRUE(Preferences().notifies());
    EXPECT_EQ(terminated, 0);
    delegate().quit();
}

}  // namespace
}  // namespace tray_app
