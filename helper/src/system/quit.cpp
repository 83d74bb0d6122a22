/*
 * Turns SIGINT, SIGTERM and SIGHUP into server::Quit events: the signals are blocked, and a
 * detached thread takes them one by one and sends an event for each. A new thread inherits its
 * creator's mask, so blocking has to come before other threads start, or one of them could still
 * be ended by such a signal.
 */
#include "helper/system/quit.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

namespace helper::system {

namespace {

sigset_t quit_signals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&set, signal);
    return set;
}

}  // namespace

std::expected<void, std::string> block_quit_signals() {
    sigset_t set = quit_signals();
    // pthread_sigmask returns its error number, while signal below reports through errno.
    if (int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    // Sends to a peer that went away fail with EPIPE instead of ending the helper.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::expected<void, std::string> install_quit_handler(server::EventSender quit) {
    // Blocking comes first so that the thread started below inherits the mask, which sigwaitinfo
    // needs. Repeating an earlier block changes nothing.
    if (auto blocked = block_quit_signals(); !blocked) return blocked;
    try {
        std::thread([quit = std::move(quit)]() mutable {
            ::pthread_setname_np(::pthread_self(), "quit-signals");
            const sigset_t set = quit_signals();
            for (;;) {
                if (::sigwaitinfo(&set, nullptr) < 0) continue;  // EINTR: another signal came by
                quit.send(server::Quit{});
            }
        }).detach();
    } catch (const std::system_error& failure) {
        return std::unexpected(std::string(failure.code().message()));
    }
    return {};
}

}  // namespace helper::system
