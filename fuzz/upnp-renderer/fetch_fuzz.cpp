// A track server's answer to the fetch, whatever it is: any status line, headers, chunked
// or sized bodies, lengths that lie, a connection closed anywhere. The fetch and the chunk
// reads must end (with the stream or a failure), never crash, never hand out more body
// than the server sent, and take a content type only as plain text.
#include <upnp_renderer/download.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace upnp_renderer;

namespace {

// The player: takes one connection, reads the request head, sends the input and closes.
asio::awaitable<void> answer(tcp::acceptor& acceptor, const std::uint8_t* data, std::size_t size) {
    try {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        std::string head;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(data, size), asio::use_awaitable);
        socket.shutdown(tcp::socket::shutdown_send);
        // Until the renderer lets go, so that it reads everything before the close.
        char rest[256];
        for (;;) co_await socket.async_read_some(asio::buffer(rest), asio::use_awaitable);
    } catch (const std::exception&) {
    }
}

asio::awaitable<void> fetch_all(std::string url, std::size_t sent) {
    auto fetched = co_await download::fetch(url);
    if (!fetched) co_return;
    if (const auto& type = fetched->content_type) {
        for (const char c : *type) {
            if (c != '\t' && (c < 0x20 || c > 0x7E)) std::abort();
        }
    }
    std::vector<std::uint8_t> out;
    std::size_t body = 0;
    for (;;) {
        out.clear();
        const auto chunk = co_await download::next_chunk(fetched->body, out);
        if (!chunk || *chunk == download::Chunk::End) break;
        body += out.size();
        if (body > sent) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context context;
    static tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    static const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/t.dsf";
    asio::co_spawn(context, answer(acceptor, data, size), asio::detached);
    asio::co_spawn(context, fetch_all(url, size), asio::detached);
    context.run();
    context.restart();
    return 0;
}
