// The quit test's child, a run loop cut down to its quit path: it blocks the quit signals
// first, starts a few threads of its own (which must not die of a quit signal either),
// installs the quit handler and prints "ready". On the Quit event it prints "quit", lets
// go of its event channel, prints "ended", and waits until its input closes: a signal that
// arrives after that must be dropped, not end it. Exit status 0 means it ended through the
// event; a signal that killed it shows in the status instead.

#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

#include "helper/server/event.hpp"
#include "helper/system/quit.hpp"

int main() {
    if (!helper::system::block_quit_signals()) return 2;
    std::vector<std::jthread> others;
    for (int i = 0; i < 3; ++i) {
        others.emplace_back([](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    auto channel = helper::server::event_channel();
    if (!channel) return 2;
    auto& [sender, events] = *channel;
    if (auto installed = helper::system::install_quit_handler(std::move(sender)); !installed) {
        std::printf("can't watch for the request to quit: %s\n", installed.error().c_str());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    auto event = events.receive();
    if (!event || !std::holds_alternative<helper::server::Quit>(*event)) return 3;
    std::puts("quit");
    { auto ended = std::move(events); }
    std::puts("ended");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
