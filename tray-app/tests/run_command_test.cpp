// The README's first command on a build that is there: the helper in the user's domain
// on the simulated DAC and the app against it, until interrupted. It runs in a network
// namespace of its own, as every test that serves does.

#include <gtest/gtest.h>

#include <csignal>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "support/app_run.hpp"

namespace {

using tray_app::testing::AppRun;

constexpr int deadlineMs = 120'000;

// The settings that the command gives the app, beside the app's build.
QString runSettings() {
    QFile file(QFileInfo(TESSALINE_APP).dir().filePath(QStringLiteral("../settings/tessaline/tessaline.conf")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString setting(const QString& settings, const QString& key) {
    const auto found = QRegularExpression(QStringLiteral("^") + key + QStringLiteral("=(.*)$"),
                                          QRegularExpression::MultilineOption)
                           .match(settings);
    return found.hasMatch() ? found.captured(1) : QString();
}

// The command as a newcomer runs it, started from a folder of its own on a computer without
// a display: once everything is up it says what runs, where players find it and where the
// recording goes, and the renderer it names is this run's, with native DSD on the
// simulated DAC; Ctrl-C ends both programs, and Qt's offscreen warnings never reach the
// screen.
TEST(RunCommand, SaysWhatRunsAndStopsBothProgramsWhenInterrupted) {
    AppRun app(QStringLiteral("5a1f0c2e-0000-4000-8000-00000000c0de"));
    ASSERT_TRUE(app.ready());
    QTemporaryDir startedIn;

    QProcess run;
    // However the test ends, the command ends its programs as it would when interrupted.
    const auto stop = qScopeGuard([&run] {
        if (run.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
        if (!run.waitForFinished(deadlineMs)) run.kill();
    });
    auto environment = app.environment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(startedIn.path());
    run.start(RUN_SCRIPT, {HELPER_FOR_APP, TESSALINE_APP});
    ASSERT_TRUE(run.waitForStarted(deadlineMs));

    QString screen;
    const QDeadlineTimer until(deadlineMs);
    while (!screen.contains("Ctrl-C stops it.") && run.state() == QProcess::Running && !until.hasExpired()) {
        run.waitForReadyRead(1'000);
        screen += QString::fromUtf8(run.readAllStandardOutput());
    }
    if (!screen.contains("Ctrl-C stops it.")) {
        // Which part never came up: the renderer, or its knowledge of the DAC.
        const auto port = AppRun(setting(runSettings(), "deviceID")).rendererPort();
        FAIL() << "no first screen; the renderer " << (port ? "answers" : "doesn't answer")
               << (port ? ", offering " + AppRun::sinkProtocols(*port).toStdString() : std::string()) << "\n"
               << screen.toStdString() << run.readAllStandardError().toStdString();
    }
    const auto described =
        QRegularExpression(QStringLiteral(R"("Tessaline", described at http://127\.0\.0\.1:(\d+)/device\.xml)"))
            .match(screen);
    ASSERT_TRUE(described.hasMatch()) << screen.toStdString();
    const auto port = static_cast<quint16>(described.captured(1).toUInt());
    const QString recording = QDir(startedIn.path()).filePath("received.bin");
    for (const QString& told : {QStringLiteral("a UPnP or DLNA player on this computer lists \"Tessaline\""),
                                QStringLiteral("the simulated DAC's model (1209:7a51:0100)"), recording,
                                QStringLiteral("(8 bytes)"), QStringLiteral("journalctl -t tessaline-helper"),
                                QStringLiteral("the app runs offscreen")}) {
        EXPECT_TRUE(screen.contains(told)) << told.toStdString() << " missing from:\n" << screen.toStdString();
    }

    // The renderer named is this run's, with the run's own settings, in which native DSD
    // is playable; the user's settings stay as they were.
    const QString settings = runSettings();
    EXPECT_EQ(setting(settings, "confirmed"), "1209:7a51:0100:be");
    const AppRun named(setting(settings, "deviceID"));
    EXPECT_EQ(named.rendererPort(), port);
    EXPECT_FALSE(app.rendererPort()) << "the app ran with the user's settings";
    EXPECT_TRUE(AppRun::sinkProtocols(port).contains("http-get:*:audio/dsf:*"));
    const QString helperSocket = app.helperSocket();
    EXPECT_TRUE(AppRun::someoneListensAt(helperSocket));
    EXPECT_TRUE(QFile::exists(recording));

    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGINT), 0);
    ASSERT_TRUE(run.waitForFinished(deadlineMs));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(AppRun::someoneListensAt(helperSocket)) << "the helper still runs";
    EXPECT_FALSE(named.rendererPort()) << "the app still runs";
    const auto errors = QString::fromUtf8(run.readAllStandardError());
    EXPECT_FALSE(errors.contains("This plugin does not support")) << errors.toStdString();
}

}  // namespace
