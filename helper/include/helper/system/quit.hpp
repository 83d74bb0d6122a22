#pragma once
// The quit signals (SIGINT, SIGTERM, SIGHUP) reach the helper as a Quit event for its run
// loop, never as a handler that interrupts whatever a thread is doing: they are blocked in
// every thread and taken by one thread of their own with sigwaitinfo.

#include <expected>
#include <string>

#include "helper/server/event.hpp"

namespace helper::system {

// Blocks the quit signals in the calling thread, and so in every thread it starts later,
// and ignores SIGPIPE. Called first thing in main, before any thread starts: a thread
// started earlier would still die of a quit signal. The error is the system's text.
std::expected<void, std::string> block_quit_signals();

// Blocks the quit signals here (as above) and starts the thread that waits for them and
// sends Quit for each; a send that fails because the run loop has ended is ignored. The
// thread lives until the process ends. The error is the system's text.
std::expected<void, std::string> install_quit_handler(server::EventSender quit);

}  // namespace helper::system
