#pragma once

// The renderer's network front. `serve` binds the HTTP listener on the first free
// port from 49494 upwards and runs the accept loop beside the SSDP task until its
// token is cancelled. Every accepted connection from this computer (32 at most at
// once) is its own task on a strand of its own; each request head is read within
// 10 s (also while a kept-alive connection sits idle), handed to `handle`, and
// the response written. A client that expects "100 Continue" gets it once a
// handler has checked the head and reads the body. A response sent while the
// request's body is still unread ends the connection, so that an unread body can
// never be taken for the next request; the connection's slot is free again as
// soon as that response is sent, while what the client still sends is drained
// for up to 2 s. `serve`, `serve_on` and `accept_loop` race operations against each
// other and so must run on a strand, as the runtime requires.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <runtime/cancel.hpp>
#include <runtime/watch.hpp>
#include <upnp_renderer/server/events.hpp>
#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::server {

namespace http = boost::beast::http;

using Response = http::response<http::string_body>;
using Head = http::request_header<>;

// What the renderer's tasks share.
struct Renderer {
    std::string udn;            // the device identifier without "uuid:"
    std::string friendly_name;  // the name players show
    std::shared_ptr<transport::Backend> backend;
    std::shared_ptr<Events> subscriptions;  // eventing; none: SUBSCRIBE is refused with 503
};

// Why a request body could not be had.
enum class BodyError : std::uint8_t { TooLarge, TimedOut };

// The unread body of a request: read once, at most 1 MiB, within 10 s.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read() = 0;
};

struct Request {
    const Head& head;
    std::optional<std::uint64_t> content_length;  // as announced; none when chunked or absent
    BodySource& body;
};

// A response with the body and Content-Type "text/xml; charset="utf-8"".
Response xml(http::status status, std::string body);

// A response with nothing but the status.
Response empty(http::status status);

// The first value of the header, or none when absent or holding a byte that is
// neither visible ASCII nor a tab.
std::optional<std::string> header(const http::fields& fields, std::string_view name);

// Routes one request; every problem becomes a status code or a SOAP fault.
boost::asio::awaitable<Response> handle(std::shared_ptr<Renderer> renderer, Request& request);

// SOAP control of one service: reads the body, runs the action, answers.
boost::asio::awaitable<Response> control(std::shared_ptr<Renderer> renderer, description::Service service,
                                         Request& request);

// The ports tried in order.
inline constexpr std::uint16_t first_port = 49494;
inline constexpr std::uint16_t port_count = 10;

// A listener on 0.0.0.0 at the first of `ports` that can be bound; the error of
// the last one tried when none can.
std::expected<boost::asio::ip::tcp::acceptor, std::error_code> bind_listener(
    const boost::asio::any_io_executor& executor, std::span<const std::uint16_t> ports);

// Accepts until the token is cancelled; connections from elsewhere and beyond
// the 32nd are closed before a byte is read.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<Renderer> renderer,
                                         runtime::CancelToken token);

// The accept loop and the SSDP task on an already bound listener.
boost::asio::awaitable<std::error_code> serve_on(boost::asio::ip::tcp::acceptor listener,
                                                 std::shared_ptr<Renderer> renderer, std::string udn,
                                                 std::string friendly_name, runtime::watch::Sender<bool>& unheard,
                                                 runtime::CancelToken token);

// The renderer's main task: completes without error once cancelled, with an
// error when no port can be bound or the SSDP task fails. The unheard flag's
// sender stays with the caller and must outlive the run, so that the flag keeps
// its value from one run to the next. `bound`, when given, learns the port of each
// run before it serves.
boost::asio::awaitable<std::error_code> serve(std::shared_ptr<Renderer> renderer, std::string udn,
                                              std::string friendly_name, runtime::watch::Sender<bool>& unheard,
                                              runtime::CancelToken token,
                                              std::function<void(std::uint16_t port)> bound = {});

}  // namespace upnp_renderer::server
