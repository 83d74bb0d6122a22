#include "helper/server/source.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures.hpp"
#include "helper_link/socket/connection.hpp"
#include "helper_link/socket/dictionary.hpp"

namespace helper::server {
namespace {

using helper_link::socket::Connection;
using helper_link::socket::Dictionary;
using helper_link::socket::Domain;
using testing::own_executable;

constexpr const char* service = "tessaline-source-test";

// The run loop's source as the helper makes it, on a socket in a folder of the test's own,
// with the other threads' channel.
struct Loop {
    Loop() {
        ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
        auto channel = event_channel();
        auto listener = helper_link::socket::Listener::listen(service, Domain::User, "exe=" + own_executable());
        if (!channel || !listener) return;
        sender.emplace(std::move(channel->first));
        source.emplace(std::move(*listener), std::move(channel->second));
    }
    std::expected<Connection, helper_link::socket::Fault> connect() {
        return Connection::open(folder.path() + "/" + service, Domain::User, testing::deadline());
    }
    // The kind of the next event: "request", "gone", "sleep", "wake", "quit", or why none came.
    std::string next(Time due = testing::deadline()) {
        auto event = source->next(due);
        if (!event) return std::string(runtime::text(event.error()));
        constexpr const char* kinds[] = {"request", "gone", "sleep", "wake", "quit"};
        return kinds[event->index()];
    }

    testing::TempFolder folder;
    std::optional<EventSender> sender;
    std::optional<SocketSource> source;
};

// Nothing but the peers' sockets would wake a loop that waited on them alone: the event of
// another thread must, long before the deadline.
TEST(SocketSource, AnEventOfAnotherThreadWakesTheLoopWaitingOnItsPeers) {
    Loop loop;
    ASSERT_TRUE(loop.source);
    auto connection = loop.connect();
    ASSERT_TRUE(connection);
    std::thread power([sender = *loop.sender]() mutable { sender.send(Wake{}); });
    EXPECT_EQ(loop.next(), "wake");
    power.join();
}

// What the other threads sent goes before the peers' requests, all of it and in order, and
// the deadline ends the wait only once nothing is left.
TEST(SocketSource, SentEventsGoFirstInOrderThenThePeersThenTheDeadline) {
    Loop loop;
    ASSERT_TRUE(loop.source);
    auto connection = loop.connect();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->request(Dictionary{}, std::chrono::steady_clock::now()));  // sent, not awaited
    auto [acknowledge, acknowledged] = runtime::oneshot::channel<std::monostate>();
    ASSERT_TRUE(loop.sender->send(Sleep{std::move(acknowledge)}));
    ASSERT_TRUE(loop.sender->send(Wake{}));
    ASSERT_TRUE(loop.sender->send(Quit{}));
    std::vector<std::string> seen;
    const auto passed = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) seen.push_back(loop.next(passed));
    EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake", "quit", "request", "the wait timed out"}));
}

}  // namespace
}  // namespace helper::server
