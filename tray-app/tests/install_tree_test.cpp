#include "tray_app/install/install_tree.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "tray_app/desktop/systemd_service.hpp"

namespace tray_app {
namespace {

constexpr int deadlineMs = 300'000;

TEST(InstallTree, TheAppFindsItsHelperAndItsUnitsBesideItself) {
    const auto tree = InstallTree::around("/opt/tessaline/bin/tessaline");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->helper, "/opt/tessaline/libexec/tessaline-helper");
    EXPECT_EQ(tree->socketUnit, "/opt/tessaline/lib/systemd/system/tessaline-helper.socket");
    EXPECT_EQ(tree->serviceUnit, "/opt/tessaline/lib/systemd/system/tessaline-helper.service");
    EXPECT_EQ(InstallTree::around("/usr/bin/tessaline")->helper, "/usr/libexec/tessaline-helper");
    for (const char* elsewhere : {"/work/build/dev/tray-app/tessaline", "/usr/bin/tessaline-old", "bin/tessaline", ""}) {
        EXPECT_FALSE(InstallTree::around(elsewhere)) << elsewhere;
    }
}

// This build installed into a prefix of the test's own: the app, its helper and the
// helper's units, the desktop entry and the icon, where the app looks for them.
TEST(InstallTree, TheInstalledProductLiesWhereTheAppLooks) {
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(CMAKE_PROGRAM, {"--install", BUILD_TREE, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(deadlineMs));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QDir installed(prefix.path());
    const auto tree = InstallTree::around(installed.filePath("bin/tessaline"));
    ASSERT_TRUE(tree);
    for (const QString& program : {tree->app, tree->helper}) {
        EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    }
    for (const QString& unit : {tree->socketUnit, tree->serviceUnit}) {
        EXPECT_TRUE(QFileInfo(unit).isFile()) << unit.toStdString();
    }
    EXPECT_TRUE(SystemdService::of(*tree, QDBusConnection(QStringLiteral("no bus here")))) << "the app has its helper";

    QFile entry(installed.filePath("share/applications/tessaline.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=tessaline\n"));
    EXPECT_TRUE(text.contains("\nIcon=tessaline\n"));
    EXPECT_TRUE(QFileInfo(installed.filePath("share/icons/hicolor/scalable/apps/tessaline.svg")).isFile());
}

}  // namespace
}  // namespace tray_app
