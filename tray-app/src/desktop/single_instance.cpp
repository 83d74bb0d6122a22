/*
 * Keeps one running instance per folder and lets later ones ask it to show itself. The instance
 * that gets an exclusive lock on a file listens on a local socket beside it, and one that doesn't
 * can send a request there with askFirstToShow().
 */
#include "tray_app/desktop/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace tray_app {

namespace {

const QByteArray showRequest = "show\n";

}  // namespace

SingleInstance::SingleInstance(const QString& folder) : socketPath_(folder + QStringLiteral("/tessaline-app")) {
    const QByteArray lockPath = (socketPath_ + QStringLiteral(".lock")).toLocal8Bit();
    lock_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The kernel drops the lock when its holder ends, even after a crash, so a lock file left
    // behind blocks nobody.
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) return;
    // The lock is ours, so a socket left there belongs to an instance that has ended.
    QLocalServer::removeServer(socketPath_);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath_)) return;
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (peer->readAll().contains(showRequest)) showRequested();
                peer->disconnectFromServer();
            });
        }
    });
    server_ = std::move(server);
}

SingleInstance::~SingleInstance() {
    // The server closes while the lock is still held. Otherwise a new instance could already be
    // listening on the path when this one cleans up its socket.
    server_.reset();
    if (lock_ >= 0) ::close(lock_);
}

bool SingleInstance::askFirstToShow(std::chrono::milliseconds patience) const {
    const QDeadlineTimer deadline(patience);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write(showRequest);
            return socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        }
        // The first instance may hold the lock without listening yet, so a failed connection is
        // tried again. Even with no patience left, one attempt is made.
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

}  // namespace tray_app
