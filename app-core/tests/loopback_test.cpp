// One road end to end: a player's HTTP server on loopback serves a WAV and a DSF, and the
// session plays them through the real download, decoder, packer and an in-process ring.
#include <array>
#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <dsd_codec/pack.hpp>
#include <dsd_codec/testing/containers.hpp>
#include <gtest/gtest.h>
#include <runtime/runtime.hpp>

#include "app_core/session.hpp"
#include "printers.hpp"
#include "rig.hpp"

namespace app_core::session {
namespace {

namespace asio = boost::asio;
namespace transport = upnp_renderer::transport;
using dsd_codec::testing::Bytes;
using transport::TransportState;

struct File {
    std::string type;
    Bytes body;
};

// Answers each GET with the file of its path, one connection at a time.
class Player {
public:
    // Port 0 lets the system pick a free port. The socket listens before the thread starts, so url
    // can be asked and clients can connect as soon as the constructor returns.
    explicit Player(std::map<std::string, File> files) : files_(std::move(files)) {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before the connection is made: serve blocks in accept, and the connection
    // wakes it to see the flag and return. Only then can the join finish.
    ~Player() {
        stopping_ = true;
        boost::system::error_code ignored;
        asio::ip::tcp::socket poke(context_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }

private:
    void serve() {
        while (!stopping_) {
            asio::ip::tcp::socket socket(context_);
            boost::system::error_code failed;
            acceptor_.accept(socket, failed);
            // The connection that wakes the thread for the end is told from a request by the flag
            // alone.
            if (failed || stopping_) return;
            asio::streambuf head;
            asio::read_until(socket, head, "\r\n\r\n", failed);
            if (failed) continue;
            std::istream lines(&head);
            // Only the first two words of the request count; the method is not checked and the
            // headers are ignored.
            std::string method, path;
            lines >> method >> path;
            const auto found = files_.find(path);
            std::string reply;
            if (found == files_.end()) {
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                asio::write(socket, asio::buffer(reply), failed);
                continue;
            }
            reply = "HTTP/1.1 200 OK\r\nContent-Type: " + found->second.type +
                    "\r\nContent-Length: " + std::to_string(found->second.body.size()) + "\r\n\r\n";
            asio::write(socket, asio::buffer(reply), failed);
            asio::write(socket, asio::buffer(found->second.body), failed);
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, failed);
        }
    }

    std::map<std::string, File> files_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_{context_};
    // Written by the destructor's thread while the serving thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(SessionLoopback, PlaysAWavThenADsfFromThePlayersServer) {
    std::vector<std::int32_t> values(44100 * 2 * 3 / 2);  // 1.5 s of stereo
    // The multiplication scatters the values over the 32-bit range, negative ones included, the
    // same on every run: index 1 gives 0x9E3779B1, which is below zero as a signed number.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 0x9E3779B1u);
    const auto pairs = dsd_codec::testing::noise(352800 + 6, 9);  // 1 s of DSD64 and 3 pairs
    // The DSF goes out under a type that names no audio format, so the type alone cannot tell how
    // to decode it.
    Player player({{"/a.wav", {"audio/wav", dsd_codec::testing::wav({44100, true, 16},
                                                                    dsd_codec::testing::stored_samples(values, 16, false))}},
                   {"/b.dsf", {"application/octet-stream", dsd_codec::testing::dsf(pairs)}}});

    auto runtime = runtime::Runtime::start(2, 1);
    ASSERT_TRUE(runtime);
    auto executor = (*runtime)->executor();
    // Raw DSD64 in 32-bit words needs the clock rate 88200, as 2822400 bits a second per channel /
    // 32 = 88200; the WAV needs 44100.
    testing::Rig rig(testing::typical_dac({44100, 88200}), testing::confirmed_be(),
                     [executor](const Track& track, Duration offset) {
                         // Replaces the rig's hand-fed source, so the pieces come from the
                         // runtime's threads and the rig's opened list stays empty.
                         return source::Source::start(executor, source::http_fetcher(), track, offset);
                     });
    auto reply = rig.load_and_play(player.url("/a.wav"), "", Track{player.url("/b.dsf"), ""});
    // Bounded by the wall clock, not by a count of rounds: the source tasks fetch and decode
    // on the runtime's threads, which a loaded machine may leave waiting for a while.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stopped alone does not prove that both tracks were played, so the second start is required
    // too.
    while (!(rig.status().state == TransportState::Stopped && rig.dac->starts.size() == 2) &&
           std::chrono::steady_clock::now() < give_up) {
        // The tick fills the ring and play_all empties it and raises the frame count, which the
        // next tick can read as progress. The session's clock moves 20 ms a round, whatever the
        // real time.
        rig.tick();
        rig.dac->play_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rig.status().error, std::nullopt);
    // Stops the test here if a start is missing, as the checks below index both streams.
    ASSERT_EQ(rig.dac->streams.size(), 2u);
    EXPECT_EQ(rig.dac->starts[0].wire, (dsd_codec::pack::Wire{dsd_codec::pack::Pcm{2, 16}}));
    // The expected bytes come from running the packer over the whole track at once, so a byte
    // lost, repeated or moved where pieces meet shows up as a difference.
    EXPECT_EQ(rig.dac->streams[0], testing::packed(rig.dac->starts[0].wire, dsd_codec::testing::normalised_samples(values, 16)));
    EXPECT_EQ(rig.dac->starts[1].wire, (dsd_codec::pack::Wire{dsd_codec::pack::DsdU32Be{}}));
    EXPECT_EQ(rig.dac->streams[1], testing::packed(rig.dac->starts[1].wire, pairs));
    // The runner goes before the runtime shuts down, since the sources it opened work on that
    // runtime's executor.
    rig.runner.reset();
    (*runtime)->shutdown(std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace app_core::session
