#include "tray_app/install/install_tree.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "support/app_run.hpp"
#include "tray_app/desktop/systemd_service.hpp"
#include "tray_app/install/install_place.hpp"
#include "usb_engine/sim/recording.hpp"

namespace tray_app {
namespace {

using testing::AppRun;

constexpr int deadlineMs = 300'000;
constexpr int answerMs = 60'000;  // for what a running program does at once unless the machine is loaded

// This build installed into `prefix`; what cmake printed when it failed.
std::optional<QByteArray> installInto(const QString& prefix) {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(CMAKE_PROGRAM, {"--install", BUILD_TREE, "--prefix", prefix});
    if (install.waitForFinished(deadlineMs) && install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0) {
        return std::nullopt;
    }
    return install.readAll();
}

// Where a prefix lies in a place that only root may change, as the installed helper wants
// its app: in the build tree where that is such a place, else in /run.
QString protectedFolder() {
    return isInProtectedPlace(BUILD_TREE "/CMakeCache.txt") ? QStringLiteral(BUILD_TREE) : QStringLiteral("/run");
}

// Two seconds of a 16-bit stereo WAV at 44.1 kHz whose samples are never silence.
QByteArray wavTrack() {
    constexpr std::uint32_t rate = 44'100, frames = 2 * rate, dataSize = frames * 4;
    QByteArray wav;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](std::uint16_t v) {
        wav.append(static_cast<char>(v & 0xff));
        wav.append(static_cast<char>(v >> 8));
    };
    wav.append("RIFF");
    u32(36 + dataSize);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    wav.append("data");
    u32(dataSize);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        u16(0x1234);
        u16(0xedcc);
    }
    return wav;
}

// Serves one track to every GET, on the loopback address, from a thread of its own (the
// test's thread waits in the renderer's answers meanwhile).
class TrackServer {
public:
    explicit TrackServer(QByteArray body) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TrackServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(port_) + "/track.wav"; }

private:
    void serve() {
        while (!stopping_) {
            pollfd polled{listener_, POLLIN, 0};
            if (::poll(&polled, 1, 100) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string request;
            char chunk[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::read(connection, chunk, sizeof chunk);
                if (got <= 0) break;
                request.append(chunk, static_cast<std::size_t>(got));
            }
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " +
                                      QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            for (qsizetype sent = 0; sent < answer.size() && !stopping_;) {
                const auto wrote = ::send(connection, answer.constData() + sent,
                                          static_cast<std::size_t>(answer.size() - sent), MSG_NOSIGNAL);
                if (wrote <= 0) break;
                sent += wrote;
            }
            ::close(connection);
        }
    }

    QByteArray body_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// Whether the simulated DAC received anything but silence.
bool heardSound(const QString& recordingFile) {
    const auto recording = usb_engine::sim::read_recording(recordingFile.toStdString());
    return recording && std::any_of(recording->bytes.begin(), recording->bytes.end(),
                                    [](std::uint8_t byte) { return byte != 0; });
}

// Ends a program as the system ends a service, however the test ends.
auto endingOf(QProcess& program) {
    return qScopeGuard([&program] {
        if (program.state() == QProcess::NotRunning) return;
        program.terminate();
        if (!program.waitForFinished(deadlineMs)) program.kill();
    });
}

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
    const auto failed = installInto(prefix.path());
    ASSERT_FALSE(failed) << failed->toStdString();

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

// Installed into a fresh prefix (not the one the build was configured with) in a place
// that only root may change, the app reaches the helper installed beside it, started in
// the user's domain on the simulated DAC, and a track a player sends it plays there.
TEST(InstallTree, TheAppInstalledAnywherePlaysThroughItsOwnInstalledHelper) {
    QTemporaryDir prefix(protectedFolder() + "/tessaline-installed-XXXXXX");
    ASSERT_TRUE(prefix.isValid());
    const auto failed = installInto(prefix.path());
    ASSERT_FALSE(failed) << failed->toStdString();
    const auto tree = InstallTree::around(QDir(prefix.path()).filePath("bin/tessaline"));
    ASSERT_TRUE(tree);

    AppRun app(QStringLiteral("5a1f0c2e-0000-4000-8000-0000000011aa"));
    ASSERT_TRUE(app.ready());
    QTemporaryDir heard;
    const QString recording = heard.filePath("received.bin");
    QProcess helper;
    const auto endHelper = endingOf(helper);
    helper.setProcessEnvironment(app.environment());
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(tree->helper, {"--user", "--simulated=" + recording});
    ASSERT_TRUE(helper.waitForStarted(deadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return AppRun::someoneListensAt(app.helperSocket()); }, answerMs));

    QProcess player;
    const auto endApp = endingOf(player);
    auto environment = app.environment();
    environment.insert("TESSALINE_HELPER_DOMAIN", "user");
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(tree->app, {});
    ASSERT_TRUE(player.waitForStarted(deadlineMs));
    std::optional<quint16> port;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (port = app.rendererPort()).has_value() || player.state() != QProcess::Running; }, answerMs));
    ASSERT_TRUE(port) << "the installed app's renderer never answered";
    ASSERT_TRUE(QTest::qWaitFor([&] { return AppRun::sinkProtocols(*port).contains("http-get:*:audio/"); }, answerMs))
        << "the installed app never learned the DAC from its installed helper";

    TrackServer track(wavTrack());
    const auto loaded = AppRun::soap(*port, "AVTransport", "SetAVTransportURI",
                                     "<InstanceID>0</InstanceID><CurrentURI>" + track.url() +
                                         "</CurrentURI><CurrentURIMetaData></CurrentURIMetaData>");
    ASSERT_TRUE(loaded.startsWith("HTTP/1.1 200")) << loaded.toStdString();
    const auto played = AppRun::soap(*port, "AVTransport", "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>");
    ASSERT_TRUE(played.startsWith("HTTP/1.1 200")) << played.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return heardSound(recording); }, answerMs))
        << "the simulated DAC received only silence";
}

}  // namespace
}  // namespace tray_app
