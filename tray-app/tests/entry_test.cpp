// The app's entry, run as the program itself: the questions it answers without starting,
// and its start where there is no display.

#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int deadlineMs = 120'000;

// The environment of a computer without a display, with a runtime and a settings folder
// of the test's own.
QProcessEnvironment withoutADisplay(const QTemporaryDir& runtime, const QTemporaryDir& config) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("XDG_CONFIG_HOME", config.path());
    environment.insert("TESSALINE_HELPER_DOMAIN", "user");
    environment.remove("TESSALINE_SOCKET_DIR");
    return environment;
}

class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        app.setProcessEnvironment(withoutADisplay(runtime, config));
    }

    QTemporaryDir runtime;
    QTemporaryDir config;
    QProcess app;
};

// Answered at once, even without a display, and nothing starts: no lock in the runtime
// folder, no settings.
TEST_F(Entry, HelpAndVersionAnswerAndEnd) {
    struct Case {
        QString argument;
        QString firstLine;
    };
    const Case cases[] = {
        {"--help", "usage: tessaline [--draw VIEWS.json FOLDER]"},
        {"--version", "tessaline " TESSALINE_VERSION},
    };
    for (const auto& c : cases) {
        app.start(TESSALINE_APP, {c.argument});
        ASSERT_TRUE(app.waitForFinished(deadlineMs)) << c.argument.toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << c.argument.toStdString();
        const auto answer = QString::fromUtf8(app.readAllStandardOutput());
        EXPECT_EQ(answer.section('\n', 0, 0), c.firstLine);
        EXPECT_EQ(app.readAllStandardError(), "") << c.argument.toStdString();
        EXPECT_TRUE(QDir(runtime.path()).isEmpty());
        EXPECT_TRUE(QDir(config.path()).isEmpty());
    }
}

// Qt alone would abort for want of a display; the app says it runs offscreen, and runs
// until asked to quit.
TEST_F(Entry, WithoutADisplayItRunsOffscreenAndSaysSo) {
    const auto stop = qScopeGuard([this] {
        if (app.state() == QProcess::NotRunning) return;
        app.kill();
        app.waitForFinished();
    });
    app.setReadChannel(QProcess::StandardError);
    app.start(TESSALINE_APP, {});
    ASSERT_TRUE(app.waitForStarted(deadlineMs));
    QByteArray errors;
    const QByteArray said = "tessaline: no display (DISPLAY and WAYLAND_DISPLAY are unset), so it runs offscreen\n";
    while (!errors.contains(said) && app.waitForReadyRead(deadlineMs)) errors += app.readAllStandardError();
    EXPECT_TRUE(errors.startsWith(said)) << errors.toStdString();
    // Up: its settings got their device identifier.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(config.filePath("tessaline/tessaline.conf")); }, deadlineMs));
    EXPECT_EQ(app.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    errors += app.readAllStandardError();
    EXPECT_EQ(errors.count(said), 1);
}

}  // namespace
