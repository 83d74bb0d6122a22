/*
 * Turns SIGINT, SIGTERM and SIGHUP into a callback that runs in the event loop. The handler only
 * writes a byte to one end of a socket pair, and a notifier reads the other. The pair is shared by
 * the whole process, so only one such object may exist at a time.
 */
#include "tray_app/desktop/quit_signals.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace tray_app {

namespace {

constexpr std::array quitSignals{SIGINT, SIGTERM, SIGHUP};
int wakeUp[2] = {-1, -1};  // written by the handler, read by the event loop

void handle(int) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeUp[0], &byte, 1);
    errno = saved;
}

void install(void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> received) : received_(std::move(received)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, wakeUp) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(wakeUp[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        while (::read(wakeUp[1], bytes, sizeof bytes) > 0) received_();
    });
    install(handle);
}

QuitSignals::~QuitSignals() {
    // The default action comes back first, so that no handler writes to a closed descriptor.
    install(SIG_DFL);
    notifier_.reset();
    for (int& end : wakeUp) {
        if (end >= 0) ::close(std::exchange(end, -1));
    }
}

}  // namespace tray_app
