#include "helper/listener.hpp"

#include <gtest/gtest.h>
#include <util/testing/process.hpp>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures.hpp"
#include "helper_link/socket/connection.hpp"
#include "helper_link/socket/dictionary.hpp"

namespace helper::listener {
namespace {

using helper_link::socket::Connection;
using helper_link::socket::Dictionary;
using helper_link::socket::Domain;
using helper_link::socket::Fault;
using helper_link::socket::message_key;
using helper_link::socket::PeerId;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* service = "tessaline-helper-test";
using testing::own_executable;

Dictionary message(Bytes m) {
    Dictionary d;
    d.set(std::string(message_key), std::move(m));
    return d;
}

// A listener on a socket in a folder of the test's own, with the run loop's channel.
struct Door {
    explicit Door(std::string requirement = "exe=" + own_executable()) {
        ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
        auto [sender, receiver] = server::event_channel();
        events.emplace(std::move(receiver));
        auto made = listen(service, Domain::System, requirement, std::move(sender));
        if (made) listener.emplace(std::move(*made));
    }
    std::string socket() const { return folder.path() + "/" + service; }
    std::expected<Connection, Fault> connect() {
        return Connection::open(socket(), Domain::User, testing::deadline());
    }
    server::Event next() {
        auto event = events->receive(testing::deadline());
        EXPECT_TRUE(event) << "no event came";
        return event ? std::move(*event) : server::Event{server::Quit{}};
    }

    testing::TempFolder folder;
    std::optional<server::EventReceiver> events;
    std::optional<Listener> listener;
};

// Sends without waiting for the answer, which these tests give themselves or not at all.
void post(Connection& connection, const Dictionary& m) {
    EXPECT_FALSE(connection.request(m, std::chrono::steady_clock::now()));
}

TEST(Listener, MessagesUpTo64BytesPassWholeLongerOrMissingOnesArriveEmpty) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto connection = door.connect();
    ASSERT_TRUE(connection);
    Dictionary number;
    number.set(std::string(message_key), std::uint64_t{5});
    const std::pair<Dictionary, Bytes> cases[] = {
        {message(Bytes(64, 7)), Bytes(64, 7)},
        {message(Bytes(65, 7)), Bytes{}},
        {message(Bytes{1, 2, 3}), Bytes{1, 2, 3}},
        {number, Bytes{}},
        {Dictionary{}, Bytes{}},
    };
    std::optional<PeerId> peer;
    for (const auto& [sent, arrives] : cases) {
        post(*connection, sent);
        auto event = door.next();
        ASSERT_TRUE(std::holds_alternative<server::Request>(event)) << event.index();
        auto& request = std::get<server::Request>(event);
        EXPECT_EQ(request.bytes, arrives) << arrives.size();
        if (peer) {
            EXPECT_EQ(request.peer, *peer) << "one connection, one PeerId";
        }
        peer = request.peer;
    }
}

TEST(Listener, TheAnswerGoesBackOnTheRequestsConnection) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto first = door.connect();
    auto second = door.connect();
    ASSERT_TRUE(first && second);
    post(*first, message({1}));
    auto one = door.next();
    post(*second, message({2}));
    auto two = door.next();
    ASSERT_TRUE(std::holds_alternative<server::Request>(one) && std::holds_alternative<server::Request>(two));
    auto& a = std::get<server::Request>(one);
    auto& b = std::get<server::Request>(two);
    EXPECT_EQ(b.peer.value, a.peer.value + 1);
    ASSERT_TRUE(b.responder.send(message({22})));
    ASSERT_TRUE(a.responder.send(message({11})));
    // Each side's next message is its own answer (the one it didn't wait for above).
    auto reply = second->request(message({3}), testing::deadline());
    ASSERT_TRUE(reply);
    EXPECT_EQ(helper_link::socket::bytes(*reply), Bytes{22});
    reply = first->request(message({4}), testing::deadline());
    ASSERT_TRUE(reply);
    EXPECT_EQ(helper_link::socket::bytes(*reply), Bytes{11});
}

// The peer hangs up while its request waits in the run loop, and the run loop's answer
// then fails too: two errors on one connection, one Gone.
TEST(Listener, OneGoneForAConnectionWhateverWentWrongWithIt) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto connection = door.connect();
    ASSERT_TRUE(connection);
    post(*connection, message({1}));
    auto event = door.next();
    ASSERT_TRUE(std::holds_alternative<server::Request>(event));
    auto request = std::move(std::get<server::Request>(event));
    { auto hung_up = std::move(*connection); }
    event = door.next();
    ASSERT_TRUE(std::holds_alternative<server::Gone>(event)) << event.index();
    EXPECT_EQ(std::get<server::Gone>(event).peer, request.peer);
    EXPECT_FALSE(request.responder.send(message({1})));

    // A later connection's events come after anything more of the first one's.
    auto later = door.connect();
    ASSERT_TRUE(later);
    post(*later, message({2}));
    event = door.next();
    ASSERT_TRUE(std::holds_alternative<server::Request>(event)) << event.index();
    const auto later_peer = std::get<server::Request>(event).peer;
    later = std::unexpected(Fault::Broken);
    event = door.next();
    ASSERT_TRUE(std::holds_alternative<server::Gone>(event)) << event.index();
    EXPECT_EQ(std::get<server::Gone>(event).peer, later_peer);
}

// Refused peers are closed unread: neither a request nor a Gone of theirs reaches the run
// loop, so the first event is the required program's request.
TEST(Listener, ARefusedPeerNeverProducesAnEvent) {
    Door door(std::string("exe=") + TEST_PEER);
    ASSERT_TRUE(door.listener);
    auto refused = door.connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Fault::Broken);
    {
        util::testing::Process impostor({TEST_IMPOSTOR, "request", door.socket()});
        EXPECT_EQ(impostor.line(), "broken");
    }
    util::testing::Process genuine({TEST_PEER, "request", door.socket()});
    auto event = door.next();
    ASSERT_TRUE(std::holds_alternative<server::Request>(event)) << event.index();
    auto& request = std::get<server::Request>(event);
    EXPECT_EQ(request.bytes, (Bytes{3, 0, 0, 0, 1, 0, 0, 0}));
    request.responder.send(message({1}));
    EXPECT_EQ(genuine.line(), "reply");
}

// A run loop that doesn't read (it is taking a DAC): once 16 events wait, further requests
// wait in the listener, but new peers are still accepted and checked.
TEST(Listener, ABusyRunLoopHoldsUpRequestsButNotNewPeers) {
    Door door;
    ASSERT_TRUE(door.listener);
    std::vector<Connection> peers;
    for (std::size_t i = 0; i < server::event_capacity + 4; ++i) {
        auto connection = door.connect();
        ASSERT_TRUE(connection) << i;
        post(*connection, message({static_cast<std::uint8_t>(i)}));
        peers.push_back(std::move(*connection));
    }
    auto late = door.connect();
    ASSERT_TRUE(late) << "a new peer waited for the run loop";
    post(*late, message({0xff}));
    std::set<std::uint8_t> arrived;
    std::set<std::uint64_t> ids;
    while (arrived.size() < peers.size() + 1) {
        auto event = door.next();
        ASSERT_TRUE(std::holds_alternative<server::Request>(event)) << event.index();
        auto& request = std::get<server::Request>(event);
        ASSERT_EQ(request.bytes.size(), 1u);
        arrived.insert(request.bytes[0]);
        ids.insert(request.peer.value);
    }
    EXPECT_EQ(ids.size(), peers.size() + 1) << "each connection its own PeerId";
}

TEST(Listener, CantListenWithAnUnusableRequirementOrName) {
    for (std::string_view bad : {"", "exe=relative"}) {
        Door door{std::string(bad)};
        EXPECT_FALSE(door.listener) << bad;
    }
    testing::TempFolder folder;
    ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
    auto [sender, receiver] = server::event_channel();
    auto made = listen("a/b", Domain::System, "exe=/bin/true", sender);
    ASSERT_FALSE(made);
    EXPECT_EQ(helper_link::socket::text(made.error()), "the service name can't be used");
    auto unusable = listen(service, Domain::System, "", sender);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(helper_link::socket::text(unusable.error()), "the code signing requirement can't be used");
}

// The run loop ends its listener before its channel, so a request that waits for room in
// a full channel must not hold up the listener's end. (On a slow machine the request may
// not have reached that wait yet; then the test shows nothing, but never fails wrongly.)
TEST(Listener, EndsWhileARequestWaitsForRoom) {
    testing::TempFolder folder;
    ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
    auto [sender, events] = server::event_channel();
    for (std::size_t i = 0; i < server::event_capacity; ++i) ASSERT_TRUE(sender.send(server::Wake{}));
    auto made = listen(service, Domain::System, "exe=" + own_executable(), sender);
    ASSERT_TRUE(made);
    std::optional<Listener> listener(std::move(*made));
    auto connection = Connection::open(folder.path() + "/" + service, Domain::User, testing::deadline());
    ASSERT_TRUE(connection);
    post(*connection, message({1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listener.reset();
    auto first = events.receive(testing::deadline());
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<server::Wake>(*first));
}

}  // namespace
}  // namespace helper::listener
