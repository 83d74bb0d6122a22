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

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus.hpp"
#include "fixtures.hpp"
#include "helper/server/event.hpp"
#include "helper_link/socket/connection.hpp"
#include "helper_link/socket/dictionary.hpp"

namespace helper::listener {
namespace {

using helper_link::socket::Connection;
using helper_link::socket::Dictionary;
using helper_link::socket::Domain;
using helper_link::socket::Fault;
using helper_link::socket::message_key;
using helper_link::socket::PeerEvent;
using helper_link::socket::PeerId;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* service = "tessaline-helper-test";
using testing::own_executable;

Dictionary message(Bytes m) {
    Dictionary d;
    d.set(std::string(message_key), std::move(m));
    return d;
}

// A listener on a socket in a folder of the test's own, whose peers the test reads as the
// run loop does.
struct Door {
    explicit Door(std::string requirement = "exe=" + own_executable(), helper_link::socket::PeerBounds bounds = {}) {
        ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
        auto made = listen(service, Domain::System, requirement, bounds);
        if (made) listener.emplace(std::move(*made));
    }
    std::string socket() const { return folder.path() + "/" + service; }
    std::expected<Connection, Fault> connect() {
        return Connection::open(socket(), Domain::User, testing::deadline());
    }
    // The next peer event; the end of a peer that never was when none came.
    PeerEvent next() {
        auto event = listener->next(testing::deadline());
        EXPECT_TRUE(event) << "no event came";
        return event ? std::move(*event) : PeerEvent{server::Gone{nobody}};
    }

    static constexpr PeerId nobody{~std::uint64_t{0}};
    testing::TempFolder folder;
    std::optional<helper_link::socket::Listener> listener;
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

// A run loop that doesn't read (it is taking a DAC): requests wait in their connections, but
// new peers are still accepted and checked.
TEST(Listener, ABusyRunLoopHoldsUpRequestsButNotNewPeers) {
    Door door("exe=" + own_executable(), {64, 64, 64});  // room for all of this one process's peers
    ASSERT_TRUE(door.listener);
    std::vector<Connection> peers;
    for (std::size_t i = 0; i < 20; ++i) {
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
    auto made = listen("a/b", Domain::System, "exe=/bin/true");
    ASSERT_FALSE(made);
    EXPECT_EQ(helper_link::socket::text(made.error()), "the service name can't be used");
    auto unusable = listen(service, Domain::System, "");
    ASSERT_FALSE(unusable);
    EXPECT_EQ(helper_link::socket::text(unusable.error()), "the code signing requirement can't be used");
}

// The run loop ends its listener while requests wait unread in their connections: each of
// them is closed.
TEST(Listener, EndsWhileRequestsWaitAndClosesTheirConnections) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto connection = door.connect();
    ASSERT_TRUE(connection);
    post(*connection, message({1}));
    door.listener.reset();
    auto reply = connection->request(message({2}), testing::deadline());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Fault::Broken);
}

// A program run as another user in other groups, with its standard input and output on
// pipes.
struct AsUser {
    AsUser(uid_t uid, std::vector<gid_t> groups, std::vector<std::string> args) {
        int out[2], input[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(input[0], 0);
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.empty() ? uid : groups[0]) != 0 ||
                ::setuid(uid) != 0) {
                _exit(120);
            }
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(out[1]);
        ::close(input[0]);
        this->out = out[0];
        in = input[1];
    }
    ~AsUser() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    std::string line() const {
        std::string text;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') text.push_back(c);
        return text;
    }
    bool step() const { return ::write(in, "\n", 1) == 1; }
    pid_t pid = -1;
    int out = -1;
    int in = -1;
};

// Takes the next request, skipping the ends of earlier peers; none when nothing came.
std::optional<server::Request> next_request(Door& door) {
    for (;;) {
        auto event = door.next();
        if (auto* request = std::get_if<server::Request>(&event)) return std::move(*request);
        if (std::get<server::Gone>(event).peer == Door::nobody) return std::nullopt;
    }
}

// The system's helper lets in root, the user of the seat's active local session (as logind
// says) and the members of its socket's group; anyone else is refused and logged once.
TEST(Listener, TheSystemsHelperLetsInRootTheSessionsUserAndTheSocketsGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "running peers as other users needs root";
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(bus.add_session("c1", "seat0", 1000, "alice", true));
    ASSERT_TRUE(bus.add_session("c2", "seat1", 1004, "dave", false));  // on a seat, but not active
    testing::LogLines log;
    Door door(std::string("exe=") + TEST_PEER);
    ASSERT_TRUE(door.listener);
    constexpr gid_t audio = 2000;
    ASSERT_EQ(::chmod(door.folder.path().c_str(), 0755), 0);  // others may reach the socket
    ASSERT_EQ(::chown(door.socket().c_str(), 0, audio), 0);    // as SocketGroup= makes it
    struct Case {
        const char* what;
        uid_t uid;
        std::vector<gid_t> groups;
        bool admitted;
    };
    const Case cases[] = {
        {"the session's user", 1000, {1000}, true},
        {"another user", 1001, {1001}, false},
        {"a member of the socket's group", 1002, {1002, audio}, true},
        {"a user of another group", 1003, {1003, 2001}, false},
        {"a user whose session isn't active", 1004, {1004}, false},
        {"root", 0, {0}, true},
    };
    for (const auto& c : cases) {
        AsUser peer(c.uid, c.groups, {TEST_PEER, "request", door.socket()});
        if (c.admitted) {
            auto request = next_request(door);
            ASSERT_TRUE(request) << c.what;
            EXPECT_EQ(request->bytes, (Bytes{3, 0, 0, 0, 1, 0, 0, 0})) << c.what;
            request->responder.send(message({1}));
            EXPECT_EQ(peer.line(), "reply") << c.what;
        } else {
            EXPECT_EQ(peer.line(), "broken") << c.what;
            const std::string line = "Tessaline: refused process " + std::to_string(peer.pid) + " (" + TEST_PEER +
                                     ") of user " + std::to_string(c.uid) + ": its user may not use the helper";
            EXPECT_TRUE(log.wait_for(line)) << c.what;
        }
    }
    EXPECT_EQ(log.lines().size(), 3u);

    // Let in while its session was active, the session's user is refused once it isn't.
    AsUser switched(1000, {1000}, {TEST_PEER, "steps", door.socket()});
    ASSERT_TRUE(switched.step());
    ASSERT_EQ(switched.line(), "connected");
    ASSERT_TRUE(bus.set_session_active("c1", false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past what a check holds for
    ASSERT_TRUE(switched.step());
    // Its message is refused as the run loop reads it, and its end follows.
    for (auto event = door.next(); !std::holds_alternative<server::Gone>(event) ||
                                   std::get<server::Gone>(event).peer.process.pid != switched.pid;
         event = door.next()) {
        ASSERT_FALSE(std::holds_alternative<server::Request>(event)) << "the refused message came through";
        ASSERT_NE(std::get<server::Gone>(event).peer, Door::nobody);
    }
    EXPECT_EQ(switched.line(), "broken");
    EXPECT_TRUE(log.wait_for("Tessaline: refused process " + std::to_string(switched.pid) + " (" + TEST_PEER +
                             ") of user 1000: its user may not use the helper"));
}

// Connects to `socket` from a new child process `count` times (its pid added to `children`)
// and returns how many of its connections the helper greeted, or -1; the child holds them
// until the pipe `hold` closes.
int knock(const std::string& socket, int count, const int (&hold)[2], std::vector<pid_t>& children) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(hold[1]);
        int greeted = 0;
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
            pollfd ready{fd, POLLIN, 0};
            char hello[64];
            // A greeted connection gets the hello; a refused one is closed at once.
            if (::poll(&ready, 1, 10000) == 1 && ::recv(fd, hello, sizeof hello, 0) > 0) ++greeted;
        }
        [[maybe_unused]] auto written = ::write(report[1], &greeted, sizeof greeted);
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    children.push_back(child);
    ::close(report[1]);
    int greeted = -1;
    if (::read(report[0], &greeted, sizeof greeted) != static_cast<ssize_t>(sizeof greeted)) greeted = -1;
    ::close(report[0]);
    return greeted;
}

// A flood of connections from one process gets no more than its bound, a flood from several
// no more than their user's, and the owner's connection is served all along.
TEST(Listener, AFloodOfConnectionsStaysWithinTheBoundsAndTheOwnerIsStillServed) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto owner = door.connect();
    ASSERT_TRUE(owner);
    const helper_link::socket::PeerBounds bounds;
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    std::vector<pid_t> floods;
    std::vector<int> greeted;
    for (int i = 0; i < 3; ++i) greeted.push_back(knock(door.socket(), 50, hold, floods));
    // The owner and the first process's four; then what is left of the user's eight.
    EXPECT_EQ(greeted, (std::vector<int>{static_cast<int>(bounds.per_process),
                                         static_cast<int>(bounds.per_user - 1 - bounds.per_process), 0}));
    post(*owner, message({7}));
    auto request = next_request(door);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, Bytes{7});
    ::close(hold[1]);
    ::close(hold[0]);
    for (pid_t flood : floods) ::waitpid(flood, nullptr, 0);
}

// Each refused peer is logged once, however often it knocks; a flood of refused peers
// gives a few lines a minute.
TEST(Listener, EachRefusedPeerIsLoggedOnceAndAFloodOnlyAFewLines) {
    testing::LogLines log;
    Door door(std::string("exe=") + TEST_PEER);  // this test's own program is refused
    ASSERT_TRUE(door.listener);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(door.connect());
    const std::string line = "Tessaline: refused process " + std::to_string(::getpid()) + " (" + own_executable() +
                             ") of user " + std::to_string(::getuid()) +
                             ": it doesn't run the required program: " + TEST_PEER;
    EXPECT_TRUE(log.wait_for(line));
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    std::vector<pid_t> floods;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(knock(door.socket(), 1, hold, floods), 0);
    ::close(hold[1]);
    ::close(hold[0]);
    for (pid_t flood : floods) ::waitpid(flood, nullptr, 0);
    // Each refusal is logged before its connection closes, so all have been by now.
    EXPECT_EQ(log.lines().size(), 10u);
    EXPECT_EQ(log.lines().front(), line);
}

}  // namespace
}  // namespace helper::listener
