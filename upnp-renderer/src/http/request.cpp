#include "upnp_renderer/http/request.hpp"

#include "upnp_renderer/address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>

namespace upnp_renderer::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Bounds what the parser buffers besides the body: the head, chunk lines and trailers.
constexpr std::size_t read_buffer_limit = 64 * 1024;

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Beast keeps a header's name and value lengths in 16 bits and throws beyond them.
constexpr std::size_t longest_field = 65533;

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool is_header_name(std::string_view text) { return text.size() <= longest_field && is_token(text); }

// A header value: tabs and visible ASCII with inner spaces; nothing that ends the line.
bool is_header_value(std::string_view text) {
    return text.size() <= longest_field && std::all_of(text.begin(), text.end(), [](char c) {
        return c == '\t' || (c >= 0x20 && c < 0x7F);
    });
}

bool is_origin_form(std::string_view target) {
    return target.starts_with('/') &&
           std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::string_view text(RequestError error) {
    switch (error) {
        case RequestError::Unformed: return "the request cannot be formed";
        case RequestError::NotThisComputer: return "the address isn't on this computer";
        case RequestError::Connect: return "the connection could not be made";
        case RequestError::Send: return "the request could not be sent";
        case RequestError::Receive: return "the response could not be read";
    }
    return "the request failed";
}

// The body's bytes go onto the end of the caller's vector as the parser meets them: one
// copy out of the read buffer, into room that isn't zeroed first only to be overwritten.
struct AppendBody {
    using value_type = std::vector<std::uint8_t>*;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(beast::http::header<isRequest, Fields>&, value_type& out) : out_(out) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            std::size_t taken = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                const auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
                out_->insert(out_->end(), bytes, bytes + buffer.size());
                taken += buffer.size();
            }
            ec = {};
            return taken;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& out_;
    };
};

struct Response::Connection {
    explicit Connection(tcp::socket socket) : socket(std::move(socket)), buffer(read_buffer_limit) {
        parser.body_limit(boost::none);  // a track is larger than any fixed limit
        // Each receive asks for the buffer's free room, and at least 512 bytes; the parser
        // hands what it reads on and leaves the room as it was, so without this a track
        // would come in 512-byte receives, each a chunk through the whole source, slower
        // than real time for high DSD rates.
        buffer.reserve(read_buffer_limit);
    }
    tcp::socket socket;
    beast::flat_buffer buffer;
    beast::http::response_parser<AppendBody> parser;
};

Response::Response(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const { return connection_->parser.get().result_int(); }

std::optional<std::string_view> Response::header(std::string_view name) const {
    const auto& fields = connection_->parser.get();
    const auto found = fields.find(beast::string_view(name.data(), name.size()));
    if (found == fields.end()) return std::nullopt;
    const auto value = found->value();
    return std::string_view(value.data(), value.size());
}

asio::awaitable<std::expected<Piece, RequestError>> Response::read(std::vector<std::uint8_t>& out) {
    co_await asio::this_coro::throw_if_cancelled(false);
    Connection& c = *connection_;
    const std::size_t before = out.size();
    auto& body = c.parser.get().body();
    body = &out;
    while (!c.parser.is_done() && out.size() == before) {
        auto [error, ignored] = co_await beast::http::async_read_some(c.socket, c.buffer, c.parser, nothrow);
        if (error) {
            body = nullptr;
            co_return std::unexpected(RequestError::Receive);
        }
    }
    body = nullptr;
    co_return out.size() > before ? Piece::Data : Piece::End;
}

namespace {

// The body is the caller's shared text, kept alive by the request for the whole call.
using Message = beast::http::request<beast::http::span_body<const char>>;

// Kept out of the coroutine: plain code is easier on the compiler's coroutine support.
std::expected<Message, RequestError> form(const Target& target, const Request& request) {
    if (!is_this_computer(target.address.address())) return std::unexpected(RequestError::NotThisComputer);
    if (!is_token(request.method) || !is_origin_form(target.path_and_query))
        return std::unexpected(RequestError::Unformed);
    Message message;
    message.version(11);
    message.method_string(request.method);
    message.target(target.path_and_query);
    for (const auto& header : request.headers) {
        if (!is_header_name(header.first) || !is_header_value(header.second))
            return std::unexpected(RequestError::Unformed);
        message.insert(header.first, header.second);
    }
    message.insert(beast::http::field::host, target.host());
    if (request.body && !request.body->empty()) {
        message.content_length(request.body->size());
        message.body() = {request.body->data(), request.body->size()};
    }
    return message;
}

}  // namespace

asio::awaitable<std::expected<Response, RequestError>> request(const Target& target, Request request) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto message = form(target, request);
    if (!message) co_return std::unexpected(message.error());

    tcp::socket socket(co_await asio::this_coro::executor);
    if (auto [error] = co_await socket.async_connect(target.address, nothrow); error)
        co_return std::unexpected(RequestError::Connect);
    // The head and a small body go out in separate writes; the second must not wait for
    // the peer's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (auto [error, sent] = co_await beast::http::async_write(socket, *message, nothrow); error)
        co_return std::unexpected(RequestError::Send);

    auto connection = std::make_unique<Response::Connection>(std::move(socket));
    if (auto [error, got] = co_await beast::http::async_read_header(connection->socket, connection->buffer,
                                                                    connection->parser, nothrow);
        error)
        co_return std::unexpected(RequestError::Receive);
    co_return Response(std::move(connection));
}

}  // namespace upnp_renderer::http
