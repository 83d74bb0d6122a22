// The README's first command on a build that is there: the helper in the user's domain
// on the simulated DAC and the app against it, until interrupted.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int deadlineMs = 120'000;
const QString identity = QStringLiteral("5a1f0c2e-0000-4000-8000-00000000c0de");

// One HTTP exchange with the renderer at `port`; the whole answer, or nothing.
QByteArray exchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2'000)) return {};
    socket.write(request);
    QByteArray answer;
    while (socket.waitForReadyRead(2'000)) answer += socket.readAll();
    return answer;
}

QByteArray host(quint16 port) { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }

// The port of this test's renderer: others may run beside it, each with its own identity.
std::optional<quint16> rendererPort() {
    for (quint16 port = 49494; port < 49504; ++port) {
        const auto answer = exchange(port, "GET /device.xml HTTP/1.1\r\n" + host(port) + "Connection: close\r\n\r\n");
        if (answer.contains(("<UDN>uuid:" + identity + "</UDN>").toUtf8())) return port;
    }
    return std::nullopt;
}

// The formats that the renderer offers the player: known only once the helper's DAC is.
QByteArray sinkProtocols(quint16 port) {
    const QByteArray body =
        R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
        R"(<u:GetProtocolInfo xmlns:u="urn:schemas-upnp-org:service:ConnectionManager:1"/></s:Body></s:Envelope>)";
    const auto answer = exchange(port, "POST /ConnectionManager/control HTTP/1.1\r\n" + host(port) +
                                           "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                           "SOAPAction: \"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"\r\n"
                                           "Connection: close\r\nContent-Length: " +
                                           QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const auto start = answer.indexOf("<Sink>");
    const auto end = answer.indexOf("</Sink>");
    if (start < 0 || end < start) return {};
    return answer.mid(start + 6, end - start - 6);
}

bool someoneListensAt(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST(RunCommand, StartsTheHelperAndTheAppAgainstItAndStopsBothWhenInterrupted) {
    QTemporaryDir runtime;
    QTemporaryDir config;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QDir(config.path()).mkpath("tessaline"));
    QFile settings(config.filePath("tessaline/tessaline.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(("[General]\ndeviceID=" + identity + "\nlaunched=true\n").toUtf8());
    settings.close();

    QProcess run;
    // However the test ends, the command ends its programs as it would when interrupted.
    const auto stop = qScopeGuard([&run] {
        if (run.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
        if (!run.waitForFinished(deadlineMs)) run.kill();
    });
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("XDG_CONFIG_HOME", config.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("TESSALINE_SOCKET_DIR");
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(RUN_SCRIPT, {HELPER_FOR_APP, TESSALINE_APP});
    ASSERT_TRUE(run.waitForStarted(deadlineMs));

    std::optional<quint16> port;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (port = rendererPort()).has_value() || run.state() != QProcess::Running; },
                                deadlineMs));
    ASSERT_TRUE(port) << "the app's renderer never answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return sinkProtocols(*port).contains("http-get:*:audio/"); }, deadlineMs))
        << "the app never learned the simulated DAC from the helper";
    const QString helperSocket = runtime.filePath("tessaline/helper.sock");
    EXPECT_TRUE(someoneListensAt(helperSocket));

    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGINT), 0);
    ASSERT_TRUE(run.waitForFinished(deadlineMs));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(someoneListensAt(helperSocket)) << "the helper still runs";
    EXPECT_FALSE(rendererPort()) << "the app still runs";
}

}  // namespace
