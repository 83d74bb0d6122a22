/*
 * Starts a dbus-daemon listening in a temporary folder, connects to it under a unique name and
 * runs mock services as child processes that learn its address from their environment. The
 * constructor reports no failure: it returns early and leaves the connection unset, so isUp() has
 * to be true before connection() or startMock() is called, as both dereference it. The destructor
 * drops the connection first, then stops the mocks and last the daemon they talk to.
 */
#pragma once

// A D-Bus bus of the test's own, standing for the session bus or the system bus, with mock
// services on it (python-dbusmock, run by the system's Python); everything it started
// ends with it.

#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace tray_app::testing {

class PrivateBus {
public:
    enum class Kind { session, system };

    explicit PrivateBus(Kind kind = Kind::session) : kind_(kind) {
        const QString config = folder_.filePath("bus.conf");
        QFile file(config);
        if (!folder_.isValid() || !file.open(QIODevice::WriteOnly)) return;
        const QByteArray type = kind == Kind::system ? "system" : "session";
        // The policy lets everyone own every name and send to every service, so that a mock can
        // claim a well-known name on a bus of the system type too.
        file.write(("<busconfig><type>" + type + "</type><listen>unix:dir=" + folder_.path().toUtf8() +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>"));
        file.close();
        // With unix:dir the daemon picks the socket's name itself, so the address is known only
        // from the line it prints. That line also shows that it listens.
        daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(deadlineMs) || !daemon_.waitForReadyRead(deadlineMs)) return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Qt keeps connections by name for the whole process; a fresh name keeps two buses in one
        // test program from sharing a connection.
        name_ = "private-bus-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    ~PrivateBus() {
        bus_.reset();
        if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
        for (auto& mock : mocks_) stop(*mock);
        stop(daemon_);
    }

    bool isUp() const { return bus_ && bus_->isConnected(); }
    const QString& address() const { return address_; }
    QDBusConnection connection() const { return *bus_; }

    // Starts a dbusmock template (a path to a .py file) and waits until its name is on the bus.
    bool startMock(const QString& templatePath, const QString& busName, const QString& parameters = "{}") {
        auto& mock = *mocks_.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const bool system = kind_ == Kind::system;
        environment.insert(system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address_);
        mock.setProcessEnvironment(environment);
        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock.start("/usr/bin/python3",
                   {"-m", "dbusmock", system ? "--system" : "--session", "-t", templatePath, "-p", parameters});
        if (!mock.waitForStarted(deadlineMs)) return false;
        // The wait also ends when the mock dies, so a template that fails to load doesn't use up
        // the whole deadline. The check of the state afterwards tells the two endings apart.
        return QTest::qWaitFor(
            [&] { return bus_->interface()->isServiceRegistered(busName).value() || mock.state() != QProcess::Running; },
            deadlineMs) &&
               mock.state() == QProcess::Running;
    }

private:
    static constexpr int deadlineMs = 30'000;

    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        // Asks politely first, and kills a process that is still running after the deadline.
        process.terminate();
        if (!process.waitForFinished(deadlineMs)) {
            process.kill();
            process.waitForFinished(deadlineMs);
        }
    }

    Kind kind_;
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    QString name_;
    std::unique_ptr<QDBusConnection> bus_;
    std::vector<std::unique_ptr<QProcess>> mocks_;
};

}  // namespace tray_app::testing
