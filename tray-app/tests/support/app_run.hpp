#pragma once

// The app as a user runs it against a helper in the user's own domain, for the tests that
// start real programs: a runtime folder for the helper's socket, stored settings with an
// identity of the test's own (so that the test finds its own renderer among others that
// run beside it), and the renderer's HTTP door on the loopback address.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace tray_app::testing {

class AppRun {
public:
    explicit AppRun(QString identity) : identity_(std::move(identity)) {
        QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(config_.path()).mkpath("tessaline");
        QFile settings(config_.filePath("tessaline/tessaline.conf"));
        ready_ = settings.open(QIODevice::WriteOnly) &&
                 settings.write(("[General]\ndeviceID=" + identity_ + "\nlaunched=true\n").toUtf8()) > 0;
    }

    bool ready() const { return ready_ && runtime_.isValid() && config_.isValid(); }

    // The environment of the helper and the app: the user's own runtime and settings
    // folders, no display, and no system bus, so that nothing of this computer's is touched.
    QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime_.path());
        environment.insert("XDG_CONFIG_HOME", config_.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime_.filePath("no-system-bus"));
        environment.remove("TESSALINE_SOCKET_DIR");
        return environment;
    }

    QString helperSocket() const { return runtime_.filePath("tessaline/helper.sock"); }

    // The port of this test's renderer.
    std::optional<quint16> rendererPort() const {
        for (quint16 port = 49494; port < 49504; ++port) {
            const auto answer =
                exchange(port, "GET /device.xml HTTP/1.1\r\n" + host(port) + "Connection: close\r\n\r\n");
            if (answer.contains(("<UDN>uuid:" + identity_ + "</UDN>").toUtf8())) return port;
        }
        return std::nullopt;
    }

    // One SOAP action of a renderer's service ("AVTransport", "ConnectionManager", ...)
    // with its arguments as XML; the whole answer, or nothing.
    static QByteArray soap(quint16 port, const QByteArray& service, const QByteArray& action,
                           const QByteArray& arguments = {}) {
        const QByteArray type = "urn:schemas-upnp-org:service:" + service + ":1";
        const QByteArray body =
            R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
            R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:)" +
            action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
        return exchange(port, "POST /" + service + "/control HTTP/1.1\r\n" + host(port) +
                                  "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + type + "#" + action +
                                  "\"\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\n\r\n" + body);
    }

    // The formats that the renderer offers the player: known only once the helper's DAC is.
    static QByteArray sinkProtocols(quint16 port) {
        const auto answer = soap(port, "ConnectionManager", "GetProtocolInfo");
        const auto start = answer.indexOf("<Sink>");
        const auto end = answer.indexOf("</Sink>");
        if (start < 0 || end < start) return {};
        return answer.mid(start + 6, end - start - 6);
    }

    static bool someoneListensAt(const QString& path) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

private:
    // One HTTP exchange with the renderer at `port`; the whole answer, or nothing.
    static QByteArray exchange(quint16 port, const QByteArray& request) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(2'000)) return {};
        socket.write(request);
        QByteArray answer;
        while (socket.waitForReadyRead(10'000)) answer += socket.readAll();
        return answer;
    }

    static QByteArray host(quint16 port) { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }

    QString identity_;
    QTemporaryDir runtime_;
    QTemporaryDir config_;
    bool ready_ = false;
};

}  // namespace tray_app::testing
