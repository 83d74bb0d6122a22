#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "support/harness.hpp"
#include "support/sockets.hpp"

namespace upnp_renderer::server {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::control_request;
using testing::Harness;

constexpr std::string_view get_device = "GET /device.xml HTTP/1.1\r\n\r\n";

TEST(Connection, KeepsAliveBetweenRequests) {
    Harness harness;
    Client client(harness.port);
    // Both requests in one write: the second waits in the buffer behind the first.
    client.send(std::string(get_device) + control_request("AVTransport", "Stop", "<InstanceID>0</InstanceID>"));
    const auto first = client.read();
    const auto second = client.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 200);
    EXPECT_FALSE(first->get("Connection").has_value());
    client.send(get_device);
    EXPECT_EQ(client.read()->status, 200);
}

// Without it, an answer that follows another on the same connection waits for the
// client's delayed acknowledgement (some 40 ms).
TEST(Connection, AnswersGoOutWithoutWaitingForAcknowledgements) {
    Harness harness;
    Client client(harness.port);
    client.send(get_device);
    ASSERT_TRUE(client.read().has_value());
    EXPECT_EQ(testing::no_delay_between(harness.port, client.local_port()), true);
}

// RFC 9110: the client that asked to be told gets "100 Continue" once the head has passed
// the checks that decide the final answer, and no interim answer when the head is refused.
TEST(Connection, ExpectContinueIsAnsweredOnceTheHeadPassedItsChecks) {
    Harness harness;
    const auto request = control_request("AVTransport", "Stop", "<InstanceID>0</InstanceID>",
                                         "Expect: 100-continue\r\n");
    const auto cut = request.find("\r\n\r\n") + 4;
    Client client(harness.port);
    client.send(request.substr(0, cut));
    const auto go_on = client.read(5s);
    ASSERT_TRUE(go_on.has_value());
    EXPECT_EQ(go_on->raw_head, "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(request.substr(cut));
    const auto answer = client.read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(harness.backend->commands().size(), 1u);

    struct Refused {
        std::string head;
        int status;
    };
    for (const auto& [head, status] :
         {Refused{"POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:1\r\nExpect: 100-continue\r\n"
                  "Content-Length: 10\r\n\r\n",
                  403},
          Refused{"POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSOAPACTION: x\r\n"
                  "Expect: 100-continue\r\nContent-Length: 2000000\r\n\r\n",
                  413},
          Refused{"POST /AVTransport/control HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
                  403}}) {
        Client refused(harness.port);
        refused.send(head);
        const auto reply = refused.read(5s);
        ASSERT_TRUE(reply.has_value()) << head;
        EXPECT_EQ(reply->status, status) << head;
    }
}

// A client that was answered and is only drained before the close no longer holds one
// of the 32 slots, so 32 of them lock nobody out.
TEST(Connection, AnAnsweredConnectionGivesItsSlotBackBeforeTheDrain) {
    Harness harness;
    std::vector<Client> drained;
    for (int i = 0; i < 32; ++i) {
        drained.emplace_back(harness.port);
        // An announced body that never comes: answered, then drained until the close.
        drained.back().send("GET /device.xml HTTP/1.1\r\nContent-Length: 5\r\n\r\n");
        const auto reply = drained.back().read();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->get("Connection"), "close");
    }
    // The slots come back as soon as the answers are sent, well before the 2 s drain ends.
    std::optional<testing::Reply> reply;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!reply && std::chrono::steady_clock::now() < deadline) {
        reply = harness.exchange(get_device);
        if (!reply) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
}

// A plain web-page POST without SOAPACTION must not smuggle a control request
// in its body onto a kept-alive connection.
TEST(Connection, AnUnreadBodyEndsTheConnectionAfterTheResponse) {
    Harness harness;
    const auto smuggled = control_request("AVTransport", "Stop", "<InstanceID>0</InstanceID>");
    Client client(harness.port);
    client.send("POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:49494\r\nContent-Type: text/plain\r\n"
                "Content-Length: " +
                std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled);
    const auto reply = client.read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(reply->get("Connection"), "close");
    EXPECT_TRUE(client.closed_within(3s));
    EXPECT_EQ(client.unread(), "");
    EXPECT_TRUE(harness.backend->commands().empty());
}

TEST(Connection, RefusalsWithoutReadingTheBodyCloseToo) {
    Harness harness;
    for (const std::string& request :
         {std::string("GET /device.xml HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET /"),
          std::string("POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSOAPACTION: x\r\n"
                      "Content-Length: 2000000\r\n\r\n<s:Envelope>"),
          std::string("POST /AVTransport/control HTTP/1.1\r\nContent-Length: 4\r\n\r\nGET ")}) {
        Client client(harness.port);
        client.send(request);
        const auto reply = client.read();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->get("Connection"), "close");
        EXPECT_TRUE(client.closed_within(3s));
    }
}

TEST(Connection, IsClosedWhenThePeerAsksForIt) {
    Harness harness;
    Client client(harness.port);
    client.send("GET /device.xml HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.read()->status, 200);
    EXPECT_TRUE(client.closed_within(3s));
}

TEST(Connection, MalformedRequestsEndOnlyTheirConnection) {
    Harness harness;
    Client good(harness.port);
    Client bad(harness.port);
    bad.send("GARBAGE\r\n\r\n");
    EXPECT_TRUE(bad.closed_within(3s));
    good.send(get_device);
    EXPECT_EQ(good.read()->status, 200);
}

// 100 connections at once: 32 are served, the others closed before anything is
// read, and once the served ones go the service takes new ones again.
TEST(Connection, AtMost32AtOnce) {
    Harness harness;
    std::vector<Client> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back(harness.port);
        ASSERT_TRUE(clients.back().connected());
    }
    int served = 0;
    int closed = 0;
    for (auto& client : clients) {
        client.send(get_device);
        if (const auto reply = client.read(3s)) {
            EXPECT_EQ(reply->status, 200);
            ++served;
        } else {
            ++closed;
        }
    }
    EXPECT_EQ(served, 32);
    EXPECT_EQ(closed, 68);
    clients.clear();
    std::optional<testing::Reply> reply;
    for (int attempt = 0; attempt < 50 && !reply; ++attempt) {
        reply = harness.exchange(get_device);
        if (!reply) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
}

// Idle connections, kept alive or never used, end after 10 s, so that they
// cannot lock players out for good.
TEST(Connection, IdleConnectionsEndAfterTheHeaderTimeOut) {
    Harness harness;
    // Taken before the first connection: every deadline is armed after it, so the
    // bound holds however long the set-up takes on a loaded machine.
    const auto started = std::chrono::steady_clock::now();
    std::vector<Client> idle;
    for (int i = 0; i < 32; ++i) {
        idle.emplace_back(harness.port);
        if (i % 2 == 0) {
            idle.back().send(get_device);
            ASSERT_TRUE(idle.back().read().has_value());
        }
    }
    EXPECT_FALSE(harness.exchange(get_device).has_value());
    Client partial(harness.port);  // closed at once too: no permit is free
    for (auto& client : idle) EXPECT_TRUE(client.closed_within(12s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
    std::optional<testing::Reply> reply;
    for (int attempt = 0; attempt < 50 && !reply; ++attempt) {
        reply = harness.exchange(get_device);
        if (!reply) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(reply.has_value());
}

TEST(Connection, CancellingDropsARequestThatWaitsForTheSession) {
    Harness harness;
    harness.backend->hold(true);
    Client client(harness.port);
    client.send(control_request("AVTransport", "Stop", "<InstanceID>0</InstanceID>"));
    for (int i = 0; i < 200 && harness.backend->commands().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(harness.backend->commands().size(), 1u);
    harness.token.cancel();
    EXPECT_TRUE(client.closed_within(2s));
    EXPECT_EQ(client.unread(), "");
    harness.backend->hold(false);
    // The listener is closed too.
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !Client(harness.port).connected();
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
}

// In a network namespace of its own, so that no other socket of this computer
// (an outgoing connection's ephemeral port, say) holds one of the ten.
TEST(Listener, TakesTheFirstFreePortOfTen) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    std::thread([] {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
        boost::asio::io_context context;
        std::array<std::uint16_t, port_count> ports;
        for (std::uint16_t i = 0; i < port_count; ++i) ports[i] = static_cast<std::uint16_t>(first_port + i);
        std::vector<boost::asio::ip::tcp::acceptor> taken;
        const auto take = [&](std::size_t i) {
            auto listener = bind_listener(context.get_executor(), std::span(ports).subspan(i, 1));
            ASSERT_TRUE(listener.has_value());
            taken.push_back(std::move(*listener));
        };
        take(0);
        take(1);
        auto third = bind_listener(context.get_executor(), ports);
        ASSERT_TRUE(third.has_value());
        EXPECT_EQ(third->local_endpoint().port(), 49496);
        EXPECT_EQ(third->local_endpoint().address().to_string(), "0.0.0.0");
        taken.push_back(std::move(*third));
        for (std::size_t i = 3; i < port_count; ++i) take(i);
        const auto none = bind_listener(context.get_executor(), ports);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error(), std::errc::address_in_use);
    }).join();
}

}  // namespace
}  // namespace upnp_renderer::server
