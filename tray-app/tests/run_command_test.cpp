// The README's first command on a build that is there: the helper in the user's domain
// on the simulated DAC and the app against it, until interrupted.

#include <gtest/gtest.h>

#include <csignal>

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "support/app_run.hpp"

namespace {

using tray_app::testing::AppRun;

constexpr int deadlineMs = 120'000;

TEST(RunCommand, StartsTheHelperAndTheAppAgainstItAndStopsBothWhenInterrupted) {
    AppRun app(QStringLiteral("5a1f0c2e-0000-4000-8000-00000000c0de"));
    ASSERT_TRUE(app.ready());

    QProcess run;
    // However the test ends, the command ends its programs as it would when interrupted.
    const auto stop = qScopeGuard([&run] {
        if (run.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
        if (!run.waitForFinished(deadlineMs)) run.kill();
    });
    run.setProcessEnvironment(app.environment());
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(RUN_SCRIPT, {HELPER_FOR_APP, TESSALINE_APP});
    ASSERT_TRUE(run.waitForStarted(deadlineMs));

    std::optional<quint16> port;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (port = app.rendererPort()).has_value() || run.state() != QProcess::Running; },
                                deadlineMs));
    ASSERT_TRUE(port) << "the app's renderer never answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return AppRun::sinkProtocols(*port).contains("http-get:*:audio/"); }, deadlineMs))
        << "the app never learned the simulated DAC from the helper";
    const QString helperSocket = app.helperSocket();
    EXPECT_TRUE(AppRun::someoneListensAt(helperSocket));

    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGINT), 0);
    ASSERT_TRUE(run.waitForFinished(deadlineMs));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(AppRun::someoneListensAt(helperSocket)) << "the helper still runs";
    EXPECT_FALSE(app.rendererPort()) << "the app still runs";
}

}  // namespace
