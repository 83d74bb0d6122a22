/*
 * Checks the HTTP client code, both the track fetch and the general request, against a scripted
 * server on loopback: the exact bytes sent and the reading of good, broken and oversized answers.
 * A test gives a Player its script, run() drives a coroutine to its end on an io_context of its
 * own, and the test then compares the result with the requests the Player recorded. The Player
 * works with blocking calls on a second thread, so findings cross over through a mutex, an atomic
 * or a promise. The request tests at the end reuse the same Player and run().
 */
#include "upnp_renderer/download.hpp"

#include "upnp_renderer/http/request.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support/sockets.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upnp_renderer::download {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// A player on loopback: takes one connection at a time, records the request's bytes
// exactly (head and any Content-Length body), then lets the test's script answer.
class Player {
public:
    using Script = std::function<void(tcp::socket&)>;

    // Port 0 picks a free port. The acceptor is already listening once it is constructed, so a
    // client may connect before the thread reaches accept and just waits in the backlog. If the
    // address can't be bound, the constructor throws before a thread exists; the IPv6 test depends
    // on this to skip.
    explicit Player(Script script, const char* address = "127.0.0.1")
        : acceptor_(context_, tcp::endpoint(asio::ip::make_address(address), 0)), script_(std::move(script)) {
        thread_ = std::thread([this] { serve(); });
    }

    ~Player() {
        // The flag must be set before the connection is made: that connection only serves to wake
        // the blocking accept, and serve() then finds the flag and returns. The join waits for a
        // running script too, so a script that never returns would hang the test here.
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket wake(context_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::string url(const std::string& rest) const {
        const auto address = acceptor_.local_endpoint().address();
        // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
        // port.
        const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
        return "http://" + host + ":" + std::to_string(port()) + rest;
    }

    std::vector<std::string> requests() {
        // Hands out a copy under the lock, because the serving thread may be appending at that
        // moment.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stopping_) {
            tcp::socket socket(context_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            // Tested after accept as well, so the destructor's wake-up connection isn't treated as
            // a request.
            if (error || stopping_) return;
            std::string received;
            // read_until may take in more than the head. `head` is the length up to and including
            // the blank line, and `received` can already hold part of the body.
            const std::size_t head = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n", error);
            if (error) continue;
            const auto length_at = received.find("Content-Length: ");
            // The position test keeps a body that happens to contain the words from being taken
            // for the header. The 16 below is the length of "Content-Length: ".
            if (length_at != std::string::npos && length_at < head) {
                const std::size_t length = std::stoul(received.substr(length_at + 16));
                // Reads only what is still missing: with a head of 100 bytes, a body of 16 and 106
                // bytes received, 10 more. The comparison also keeps the unsigned difference from
                // wrapping when everything is already there.
                if (received.size() < head + length)
                    asio::read(socket, asio::dynamic_buffer(received), asio::transfer_exactly(head + length - received.size()), error);
            }
            {
                // Recorded before the script answers, so a test that has its response is sure to
                // find the request in requests().
                std::lock_guard lock(mutex_);
                requests_.push_back(received);
            }
            script_(socket);
        }
    }

    asio::io_context context_;
    tcp::acceptor acceptor_;
    Script script_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The returned script owns the bytes and can answer any number of connections with them. The
// shutdown after the write is what ends a body that has neither a length nor chunks, and what cuts
// short a body that promised more. Write errors are ignored because the client may already have
// gone.
Player::Script answer(std::string bytes) {
    return [bytes = std::move(bytes)](tcp::socket& socket) {
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(bytes), ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    };
}

template <class T>
T run(asio::awaitable<T> task) {
    // The context's run() returns once no work is left, so the future is ready by then and get()
    // doesn't block; it rethrows an exception that left the coroutine. The strand keeps the
    // handlers of combined operations in order.
    asio::io_context context;
    auto result = asio::co_spawn(asio::make_strand(context), std::move(task), asio::use_future);
    context.run();
    return result.get();
}

// Fetches and reads the whole body; the outcome of the last call.
struct Whole {
    // Two levels: the outer one says whether fetch succeeded, the inner one whether a usable
    // Content-Type was there.
    std::expected<std::optional<std::string>, DownloadError> head;
    std::string body;
    // Keeps its initial End when fetch itself fails, so it means something only after `head` has
    // been checked.
    std::expected<Chunk, DownloadError> end = Chunk::End;
};

// The URL is taken by value so that the coroutine's frame keeps it alive across suspensions.
asio::awaitable<Whole> fetch_all(std::string url) {
    Whole whole;
    auto fetched = co_await fetch(url);
    if (!fetched) {
        whole.head = std::unexpected(fetched.error());
        co_return whole;
    }
    whole.head = fetched->content_type;
    std::vector<std::uint8_t> out;
    for (;;) {
        // The buffer is reused, so it is emptied before each call and the body gains just the new
        // piece. The bytes are added before the result is examined, because the last data may come
        // together with End and an early break-off should still show what had arrived.
        out.clear();
        whole.end = co_await next_chunk(fetched->body, out);
        whole.body.append(out.begin(), out.end());
        if (!whole.end || *whole.end == Chunk::End) co_return whole;
    }
}

TEST(Fetch, SendsExactlyTheGetAndReadsTheTrack) {
    Player player(answer("HTTP/1.1 200 OK\r\nContent-Type: audio/x-dsf\r\nContent-Length: 5\r\n\r\nDSD \x1c"));
    const Whole whole = run(fetch_all(player.url("/track.dsf?id=7")));
    ASSERT_TRUE(whole.head);
    EXPECT_EQ(*whole.head, "audio/x-dsf");
    EXPECT_EQ(whole.body, "DSD \x1c");
    EXPECT_EQ(whole.end, Chunk::End);
    const std::string host = "127.0.0.1:" + std::to_string(player.port());
    ASSERT_EQ(player.requests().size(), 1u);
    // The whole request is compared, so an extra header, a different order or a lost query string
    // fails here.
    EXPECT_EQ(player.requests()[0],
              "GET /track.dsf?id=7 HTTP/1.1\r\nUser-Agent: Tessaline/1.0 UPnP/1.0\r\nHost: " + host + "\r\n\r\n");
}

// Event notifications and track fetches share the one way out: the head and the body
// are separate small writes, and the second must not wait for the first's acknowledgement.
TEST(Fetch, TheConnectionGoesWithoutNagleDelay) {
    std::atomic<int> no_delay{-1};
    const auto ok = answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Player player([&](tcp::socket& socket) {
        // Looks the connection up by its two ports, the client's first, since the option is set on
        // the client's socket, which the Player can't reach itself. It has to happen before the
        // answer, while the connection is still open. A result of -1 means the lookup found
        // nothing, as opposed to 0 for an option that is off.
        const auto set = testing::no_delay_between(socket.remote_endpoint().port(), socket.local_endpoint().port());
        no_delay = set ? int(*set) : -1;
        ok(socket);
    });
    EXPECT_TRUE(run(fetch_all(player.url("/a"))).head);
    EXPECT_EQ(no_delay.load(), 1);
}

TEST(Fetch, UrlWithoutPathRequestsTheRootAndKeepsTheQuery) {
    Player player(answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // A request line needs a path, so an empty one becomes "/", and a URL that goes straight to
    // its query becomes "/?id=7".
    EXPECT_TRUE(run(fetch_all(player.url(""))).head);
    EXPECT_TRUE(run(fetch_all(player.url("?id=7"))).head);
    const auto requests = player.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("GET / HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(requests[1].starts_with("GET /?id=7 HTTP/1.1\r\n")) << requests[1];
}

TEST(Fetch, Ipv6HostHeaderIsBracketed) {
    std::unique_ptr<Player> player;
    try {
        player = std::make_unique<Player>(answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "::1");
    } catch (const boost::system::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_TRUE(run(fetch_all(player->url("/a"))).head);
    ASSERT_EQ(player->requests().size(), 1u);
    // The leading line break makes sure that this is the start of a header line, not a piece of
    // another value.
    EXPECT_NE(player->requests()[0].find("\r\nHost: [::1]:" + std::to_string(player->port()) + "\r\n"),
              std::string::npos)
        << player->requests()[0];
}

TEST(Fetch, StatusOtherThan200IsRefusedWithItsCode) {
    // 204 and 206 are success codes too, but only 200 promises the complete track, and a redirect
    // such as 301 is reported rather than followed.
    for (unsigned code : {206u, 204u, 301u, 404u, 500u}) {
        Player player(answer("HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n\r\n"));
        const Whole whole = run(fetch_all(player.url("/t")));
        ASSERT_FALSE(whole.head) << code;
        EXPECT_EQ(whole.head.error(), DownloadError(Status{static_cast<std::uint16_t>(code)}));
        EXPECT_EQ(text(whole.head.error()), "the player answered " + std::to_string(code));
    }
}

TEST(Fetch, ContentTypeIsKeptOnlyAsPlainText) {
    struct Case {
        std::string header;
        std::optional<std::string> content_type;
    };
    // A single byte outside ASCII drops the whole value instead of being cut out, while a tab is
    // allowed. Header names match in any case, and of two headers the first counts. A dropped or
    // absent type isn't an error: the body is still read in each case.
    const Case cases[] = {
        {"Content-Type: audio/x-dsf\r\n", "audio/x-dsf"},
        {"Content-Type: audio/L16;rate=44100;\tchannels=2\r\n", "audio/L16;rate=44100;\tchannels=2"},
        {"Content-Type: audio/wav\xe9\r\n", std::nullopt},
        {"Content-Type: \x80\r\n", std::nullopt},
        {"content-type: audio/dff\r\nContent-Type: audio/wav\r\n", "audio/dff"},  // the first one
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        Player player(answer("HTTP/1.1 200 OK\r\n" + c.header + "Content-Length: 2\r\n\r\nok"));
        const Whole whole = run(fetch_all(player.url("/t")));
        ASSERT_TRUE(whole.head) << c.header;
        EXPECT_EQ(*whole.head, c.content_type) << c.header;
        EXPECT_EQ(whole.body, "ok") << c.header;
    }
}

TEST(Fetch, ChunkedBodyYieldsItsDataAndSkipsTheTrailers) {
    // The sizes 3 and 4 yield "abc" and "defg"; the extension after the semicolon and the X-Sum
    // trailer must not leak into the body.
    Player player(answer(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
        "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nX-Sum: 7\r\n\r\n"));
    const Whole whole = run(fetch_all(player.url("/t")));
    ASSERT_TRUE(whole.head);
    EXPECT_EQ(whole.body, "abcdefg");
    EXPECT_EQ(whole.end, Chunk::End);
}

TEST(Fetch, BodyUntilCloseEndsCleanly) {
    // With neither a length nor chunks the closing of the connection is the only end mark, so here
    // it counts as a proper end and not as a break.
    Player player(answer("HTTP/1.1 200 OK\r\n\r\nall of it"));
    const Whole whole = run(fetch_all(player.url("/t")));
    EXPECT_EQ(whole.body, "all of it");
    EXPECT_EQ(whole.end, Chunk::End);
}

TEST(Fetch, StreamClosedEarlyBreaksOff) {
    // Ten bytes of a promised 100, three bytes of a five-byte chunk, and a chunk size that isn't
    // hexadecimal. The head is valid each time, so fetch succeeds and the error only comes out of
    // next_chunk.
    const char* early[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const char* bytes : early) {
        Player player(answer(bytes));
        const Whole whole = run(fetch_all(player.url("/t")));
        ASSERT_TRUE(whole.head) << bytes;
        EXPECT_EQ(whole.end, std::unexpected(DownloadError(BrokeOff{}))) << bytes;
    }
}

TEST(Fetch, HeadThatNeverCompletesOrNoAnswerBreaksOff) {
    // A head cut off in the middle, a connection closed without a byte, and text that isn't HTTP.
    // No complete head exists, so fetch itself reports the error and there is no body to read.
    for (const char* bytes : {"HTTP/1.1 200 OK\r\nContent-", "", "garbage\r\n\r\n"}) {
        Player player(answer(bytes));
        const Whole whole = run(fetch_all(player.url("/t")));
        EXPECT_EQ(whole.head, std::unexpected(DownloadError(BrokeOff{}))) << bytes;
    }
}

TEST(Fetch, RefusedConnectionBreaksOff) {
    // Binding a free port and closing it again gives a port number on which nothing listens.
    unsigned short port;
    {
        asio::io_context context;
        tcp::acceptor closed(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = closed.local_endpoint().port();
    }
    const Whole whole = run(fetch_all("http://127.0.0.1:" + std::to_string(port) + "/t"));
    EXPECT_EQ(whole.head, std::unexpected(DownloadError(BrokeOff{})));
    EXPECT_EQ(text(BrokeOff{}), "the player's stream broke off");
}

TEST(Fetch, ForeignOrUnusableUrlIsRefusedWithoutNetwork) {
    Player player(answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // The URLs carry the Player's real port, so a request sent to this computer by mistake would
    // be recorded and fail the last check. Apart from the foreign address they cover another
    // scheme, a host name instead of an address, user information and a space in the path; all of
    // them give the same error.
    const std::string port = std::to_string(player.port());
    for (const std::string& url : {"http://192.0.2.1:" + port + "/t", "https://127.0.0.1:" + port + "/t",
                                  "http://localhost:" + port + "/t", "http://u@127.0.0.1:" + port + "/t",
                                  "http://127.0.0.1:" + port + "/a b"}) {
        const Whole whole = run(fetch_all(url));
        EXPECT_EQ(whole.head, std::unexpected(DownloadError(NotThisComputer{}))) << url;
    }
    EXPECT_TRUE(player.requests().empty());
    EXPECT_EQ(text(NotThisComputer{}), "the address isn't on this computer");
}

// Far larger than Beast's default body limit and every buffer on the way: each piece is
// bounded, and the bytes arrive whole and in order.
TEST(Fetch, BodyFarLargerThanAnyBufferArrivesWhole) {
    constexpr std::size_t size = 12u << 20;
    // The values repeat every 251 bytes, a length that fits no power-of-two buffer, and shift by
    // one every 65521 bytes, so lost, repeated or swapped pieces show up. Position 1 gives 7, and
    // position 36 gives 252 % 251 = 1.
    auto pattern = [](std::size_t i) { return static_cast<char>((i * 7 + i / 65521) % 251); };
    Player player([&](tcp::socket& socket) {
        boost::system::error_code error;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        asio::write(socket, asio::buffer(head), error);
        std::string block(1u << 20, '\0');
        // Twelve blocks of 1 MiB make up exactly the announced length. The loop stops at the first
        // write error, so a client that leaves early doesn't hold up the Player's thread.
        for (std::size_t at = 0; at < size && !error; at += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = pattern(at + i);
            asio::write(socket, asio::buffer(block), error);
        }
        socket.shutdown(tcp::socket::shutdown_both, error);
    });
    struct Read {
        std::size_t total = 0, largest = 0, chunks = 0;
    };
    // The coroutine uses the closure's captures, so the lambda has a name and outlives run(). The
    // checks inside are EXPECT with an explicit way out, because the fatal ASSERT macros use a
    // plain return, which a coroutine doesn't allow.
    auto read_all = [&]() -> asio::awaitable<Read> {
        auto fetched = co_await fetch(player.url("/big"));
        EXPECT_TRUE(fetched);
        if (!fetched) co_return Read{};
        std::size_t total = 0, largest = 0, chunks = 0;
        bool in_order = true;
        std::vector<std::uint8_t> out;
        for (;;) {
            out.clear();
            auto chunk = co_await next_chunk(fetched->body, out);
            EXPECT_TRUE(chunk);
            if (!chunk) break;
            largest = std::max(largest, out.size());
            ++chunks;
            // `total` is the position of this piece within the track. Comparing stops at the first
            // wrong byte, which leaves a single failure instead of millions.
            for (std::size_t i = 0; i < out.size() && in_order; ++i)
                in_order = out[i] == static_cast<std::uint8_t>(pattern(total + i));
            total += out.size();
            if (*chunk == Chunk::End) break;
        }
        EXPECT_TRUE(in_order);
        co_return Read{total, largest, chunks};
    };
    const auto [total, largest, chunks] = run(read_all());
    EXPECT_EQ(total, size);
    // Pieces of at most 64 KiB mean at least 192 chunks for these 12 MiB. The limit below is 3072
    // chunks, an average above 4 KiB, where receives of 512 bytes would need 24576.
    EXPECT_LE(largest, 64u * 1024);
    // Each chunk takes what the connection holds, up to that size: not a minimal 512-byte
    // receive each, which made a track arrive slower than DSD128 plays.
    EXPECT_LT(chunks, size / 4096);
}

// A stalled stream: the caller's deadline ends the wait for the next chunk, and dropping the
// body closes the connection.
TEST(Fetch, CallersDeadlineEndsAStalledChunkAndDroppingClosesTheConnection) {
    std::promise<bool> closed;
    Player player([&closed](tcp::socket& socket) {
        boost::system::error_code error;
        // Promises ten bytes and sends two, so the client gets one piece and then waits for the
        // rest.
        asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab")), error);
        char byte;
        // The client never sends anything more, so this read blocks until its socket is closed.
        // Depending on how the close reaches this side, it shows as end of file or as a reset, and
        // both count.
        socket.read_some(asio::buffer(&byte, 1), error);
        closed.set_value(error == asio::error::eof || error == asio::error::connection_reset);
    });
    auto stalled = [&]() -> asio::awaitable<std::size_t> {
        auto fetched = co_await fetch(player.url("/t"));
        EXPECT_TRUE(fetched);
        // 9 is an index that neither branch of the race below can return, so a failed fetch can't
        // pass for the expected 1.
        if (!fetched) co_return 9;
        std::vector<std::uint8_t> out;
        // The two bytes that did arrive are taken first. The result is Data and not End because
        // eight bytes are still owed, and the next call then really stalls.
        EXPECT_EQ(co_await next_chunk(fetched->body, out), Chunk::Data);
        asio::steady_timer deadline(co_await asio::this_coro::executor, 50ms);
        // The side that finishes first wins and the other is cancelled; index 0 would be the
        // chunk, 1 is the timer. as_tuple returns the timer's error as a value, so a cancelled
        // wait doesn't throw.
        auto first = co_await (next_chunk(fetched->body, out) ||
                               deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return first.index();
    };
    // When the coroutine ends, its frame goes and the fetched body with it, which is what closes
    // the connection the Player is reading from.
    EXPECT_EQ(run(stalled()), 1u);
    auto outcome = closed.get_future();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
}

}  // namespace
}  // namespace upnp_renderer::download

namespace upnp_renderer::http {
namespace {

using download::Player;
using download::run;

TEST(Request, SendsMethodHeadersInOrderHostAndBody) {
    Player player(download::answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // These 16 characters are the Content-Length expected below.
    const std::string body = "<e:propertyset/>";
    auto target = Target::parse(player.url("/event/AVTransport"));
    ASSERT_TRUE(target);
    auto notify = [&]() -> boost::asio::awaitable<std::expected<unsigned, RequestError>> {
        Request notify{"NOTIFY",
                       {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"NT", "upnp:event"}, {"SEQ", "0"}},
                       std::make_shared<const std::string>(body)};
        auto response = co_await request(*target, std::move(notify));
        if (!response) co_return std::unexpected(response.error());
        co_return response->status();
    };
    EXPECT_EQ(run(notify()), 200u);
    ASSERT_EQ(player.requests().size(), 1u);
    // The caller's headers come first in the given order, then Host and Content-Length, which
    // request() adds itself. Unlike a track fetch, the request carries no User-Agent unless the
    // caller gives one.
    EXPECT_EQ(player.requests()[0], "NOTIFY /event/AVTransport HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                                    "NT: upnp:event\r\nSEQ: 0\r\nHost: " + target->host() +
                                        "\r\nContent-Length: 16\r\n\r\n" + body);
}

TEST(Request, UnformableRequestSendsNothing) {
    Player player(download::answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const auto good = *Target::parse(player.url("/x"));
    struct Case {
        Target target;
        Request request;
    };
    // Each case spoils one part and keeps the others valid: a path with a space, with a line break
    // or without its leading slash, a method that is empty or holds a space, and header names or
    // values that can't stand on one line. The value with a NUL is built with its length of 3, as
    // it would otherwise end after "a".
    const Case cases[] = {
        {{good.address, "/a b"}, {"GET", {}, {}}},
        {{good.address, "/a\r\nX: y"}, {"GET", {}, {}}},
        {{good.address, "x"}, {"GET", {}, {}}},
        {{good.address, ""}, {"GET", {}, {}}},
        {good, {"GET /", {}, {}}},
        {good, {"", {}, {}}},
        {good, {"GET", {{"X-Ok", "a\r\nX-Evil: 1"}}, {}}},
        {good, {"GET", {{"X-Ok", std::string("a\0b", 3)}}, {}}},
        {good, {"GET", {{"X Bad", "1"}}, {}}},
        {good, {"GET", {{"", "1"}}, {}}},
        // Longer than the HTTP library can hold in one header.
        {good, {"GET", {{"X-Long", std::string(70000, 'a')}}, {}}},
        {good, {"GET", {{std::string(70000, 'X'), "1"}}, {}}},
    };
    for (const Case& c : cases) {
        auto attempt = [&]() -> boost::asio::awaitable<std::expected<void, RequestError>> {
            auto response = co_await request(c.target, c.request);
            if (!response) co_return std::unexpected(response.error());
            co_return std::expected<void, RequestError>{};
        };
        // One error stands for every reason, so the path is printed to help find the case that
        // failed.
        EXPECT_EQ(run(attempt()), std::unexpected(RequestError::Unformed)) << c.target.path_and_query;
    }
    // The path and method are fine here, so the address alone causes the refusal. Only the failure
    // is checked, not which error it is.
    Target foreign{{boost::asio::ip::make_address("192.0.2.1"), good.address.port()}, "/x"};
    auto attempt = [&]() -> boost::asio::awaitable<bool> {
        Request get{"GET", {}, {}};
        co_return !(co_await request(foreign, std::move(get)));
    };
    EXPECT_TRUE(run(attempt()));
    // Covers all the attempts above at once: the usable targets point at this Player, so even a
    // partly formed request with a complete head would have been recorded.
    EXPECT_TRUE(player.requests().empty());
}

}  // namespace
}  // namespace upnp_renderer::http
