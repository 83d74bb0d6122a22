#pragma once

// Outgoing HTTP/1.1 requests of the renderer (event notifications, track fetches): a new
// TCP connection for every request, nothing shared or kept alive. The response comes back
// with its head read and its body unread; the body is read piece by piece into the caller's
// buffer, without a size limit, so memory stays bounded by what the caller keeps. Dropping
// the response closes the connection.
//
// There are no time-outs here: callers bound each call (race it against a timer on a
// strand); a cancelled call fails and the response is not to be read again.

#include "upnp_renderer/http/target.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace upnp_renderer::http {

struct Request {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, then Host
    // Sent with a Content-Length; shared, so that one event body goes to every subscriber
    // without a copy for each of them or for each attempt. None: no body.
    std::shared_ptr<const std::string> body;
};

enum class RequestError {
    Unformed,    // the method, the target or a header is not valid for HTTP; nothing was sent
    NotThisComputer,  // the target's address is not this computer's
    Connect,
    Send,
    Receive,  // reading the response head or body failed, or the body ended in error
};

std::string_view text(RequestError error);

enum class Piece {
    Data,  // bytes were appended (possibly none)
    End,   // the body is complete
};

class Response {
public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    unsigned status() const;

    // The first header of that name (compared without regard to case), or none.
    std::optional<std::string_view> header(std::string_view name) const;

    // Appends the next piece of the body to `out` (at most 64 KiB per call); End once the
    // body is complete. Trailers of a chunked body are read and not kept.
    boost::asio::awaitable<std::expected<Piece, RequestError>> read(std::vector<std::uint8_t>& out);

private:
    friend boost::asio::awaitable<std::expected<Response, RequestError>> request(const Target&,
                                                                                 Request);
    struct Connection;
    explicit Response(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

// Connects to the target, sends the request with its target as the request line's target
// and a Host header, and reads the response head.
boost::asio::awaitable<std::expected<Response, RequestError>> request(const Target& target,
                                                                      Request request);

}  // namespace upnp_renderer::http
