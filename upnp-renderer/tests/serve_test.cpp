// `serve` as a whole, in a network namespace of the test's own (needs root):
// nothing it announces can leave it, and its ports are its own.

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <upnp_renderer/ssdp/run.hpp>

#include "support/harness.hpp"

namespace upnp_renderer::server {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a thread that has entered a fresh network namespace.
void in_own_namespace(const std::function<void()>& body) {
    std::thread([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        body();
    }).join();
}

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    }

    std::future<std::error_code> start(boost::asio::io_context& context, runtime::CancelToken token) {
        auto renderer = std::make_shared<Renderer>();
        renderer->udn = "5a1f0c2e-0000-4000-8000-00000000beef";
        renderer->friendly_name = "Tessaline";
        renderer->backend = std::make_shared<testing::ScriptedBackend>();
        return boost::asio::co_spawn(boost::asio::make_strand(context),
                                     serve(renderer, renderer->udn, renderer->friendly_name, flag.first, token),
                                     boost::asio::use_future);
    }

    // Outlives every run of `serve`, as the caller's flag does across restarts.
    std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> flag = ssdp::unheard();
};

TEST_F(Serve, ServesUntilCancelled) {
    in_own_namespace([&] {
        boost::asio::io_context context;
        runtime::CancelToken token;
        auto done = start(context, token);
        std::thread runner([&] { context.run(); });
        std::optional<testing::Reply> reply;
        for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
            testing::Client client(first_port);
            if (client.connected() && client.send("GET /device.xml HTTP/1.1\r\n\r\n")) reply = client.read(2s);
            if (!reply) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 200);
        token.cancel();
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(done.get());
        runner.join();
    });
}

// Port 1900 held by a socket that does not share it: the SSDP task cannot set
// up, and `serve` ends with that error, the HTTP side with it.
TEST_F(Serve, FailsWhenTheSsdpSocketCannotBeSetUp) {
    in_own_namespace([&] {
        const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(1900);
        ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);

        boost::asio::io_context context;
        runtime::CancelToken token;
        auto done = start(context, token);
        std::thread runner([&] { context.run(); });
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(done.get(), std::errc::address_in_use);
        EXPECT_FALSE(testing::Client(first_port).connected());
        token.cancel();
        runner.join();
        ::close(holder);
    });
}

TEST_F(Serve, FailsWhenNoPortIsFree) {
    in_own_namespace([&] {
        boost::asio::io_context context;
        std::vector<boost::asio::ip::tcp::acceptor> taken;
        for (std::uint16_t i = 0; i < port_count; ++i) {
            const std::uint16_t port[] = {static_cast<std::uint16_t>(first_port + i)};
            taken.push_back(std::move(bind_listener(context.get_executor(), port).value()));
        }
        runtime::CancelToken token;
        auto done = start(context, token);
        std::thread runner([&] { context.run(); });
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(done.get(), std::errc::address_in_use);
        runner.join();
    });
}

}  // namespace
}  // namespace upnp_renderer::server
