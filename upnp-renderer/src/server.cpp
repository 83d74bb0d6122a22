#include <upnp_renderer/server.hpp>

#include <array>
#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <upnp_renderer/address.hpp>
#include <upnp_renderer/soap/parse.hpp>
#include <upnp_renderer/ssdp/run.hpp>

namespace upnp_renderer::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto head_timeout = 10s;
constexpr auto body_timeout = 10s;
// Not set by the protocol: a peer that takes no response must not hold its permit for good.
constexpr auto write_timeout = 10s;
// After the last response, how long what the peer still sends is read and dropped,
// so that closing does not reset the connection before the peer has read the response.
constexpr auto linger_timeout = 2s;
constexpr auto accept_pause = 100ms;
constexpr int connection_limit = 32;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// A counting semaphore that is only ever tried, never waited on.
class Permits : public std::enable_shared_from_this<Permits> {
public:
    class Permit {
    public:
        explicit Permit(std::shared_ptr<Permits> permits) : permits_(std::move(permits)) {}
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&&) noexcept = default;
        ~Permit() { give_back(); }

        void give_back() {
            if (permits_) permits_->free_.fetch_add(1);
            permits_.reset();
        }

    private:
        std::shared_ptr<Permits> permits_;
    };

    std::optional<Permit> try_take() {
        int free = free_.load();
        while (free > 0) {
            if (free_.compare_exchange_weak(free, free - 1)) return Permit(shared_from_this());
        }
        return std::nullopt;
    }

private:
    std::atomic<int> free_{connection_limit};
};

// One connection's socket with the deadline of whatever it is doing now. Timer
// handlers hold it weakly and act only for the deadline they were armed for.
struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    enum class OnExpiry { Close, Cancel };

    void arm(std::chrono::steady_clock::duration after, OnExpiry what) {
        const auto armed = ++generation;
        expired = false;
        timer.expires_after(after);
        timer.async_wait([weak = weak_from_this(), armed, what](boost::system::error_code ec) {
            const auto self = weak.lock();
            if (ec || !self || self->generation != armed) return;
            self->expired = true;
            boost::system::error_code ignored;
            if (what == OnExpiry::Close) {
                self->socket.close(ignored);
            } else {
                self->socket.cancel(ignored);
            }
        });
    }

    void disarm() {
        ++generation;
        timer.cancel();
    }

    void drop() {
        disarm();
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    tcp::socket socket;
    asio::steady_timer timer;
    std::uint64_t generation = 0;
    bool expired = false;
    beast::flat_buffer buffer;
};

using Parser = http::request_parser<http::string_body>;

// The executor under the accept loop's strand, so that each connection gets a
// strand of its own instead of one nested in the loop's.
asio::any_io_executor unwrapped(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
        return strand->get_inner_executor();
    }
    return executor;
}

// An HTTP/1.1 client that asked to be told to go on before it sends the body.
bool expects_continue(const Parser& parser) {
    const auto& head = parser.get();
    return head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue");
}

class ConnectionBody final : public BodySource {
public:
    ConnectionBody(Connection& connection, Parser& parser) : connection_(connection), parser_(parser) {}

    // Called once the head has passed every check that could refuse the request, so
    // this is when a client waiting for "100 Continue" gets it.
    asio::awaitable<std::expected<std::string, BodyError>> read() override {
        if (expects_continue(parser_) && !parser_.is_done()) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            connection_.arm(write_timeout, Connection::OnExpiry::Close);
            const auto [write_error, written] =
                co_await asio::async_write(connection_.socket, asio::buffer(go_on), tuple);
            connection_.disarm();
            if (write_error) co_return std::unexpected(BodyError::TimedOut);
        }
        parser_.body_limit(soap::max_body);
        connection_.arm(body_timeout, Connection::OnExpiry::Cancel);
        const auto [ec, size] = co_await http::async_read(connection_.socket, connection_.buffer, parser_, tuple);
        const bool expired = connection_.expired;
        connection_.disarm();
        if (ec) co_return std::unexpected(expired ? BodyError::TimedOut : BodyError::TooLarge);
        co_return std::move(parser_.get().body());
    }

private:
    Connection& connection_;
    Parser& parser_;
};

// Reads what the peer still sends after our side is shut, until it closes or the
// linger time is up.
asio::awaitable<void> linger(Connection& connection) {
    boost::system::error_code ec;
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    connection.arm(linger_timeout, Connection::OnExpiry::Close);
    std::array<char, 4096> scratch;
    for (;;) {
        const auto [error, size] = co_await connection.socket.async_read_some(asio::buffer(scratch), tuple);
        if (error) break;
    }
}

// Serves the connection's requests; the permit goes back as soon as the last answer is
// sent, not after the linger.
asio::awaitable<void> exchange(std::shared_ptr<Connection> connection, std::shared_ptr<Renderer> renderer,
                               Permits::Permit& permit) {
    for (;;) {
        Parser parser;
        // The body limit is set when a handler reads the body, so that an announced
        // length above it reaches the handler (413) instead of ending the connection.
        parser.body_limit(boost::none);
        connection->arm(head_timeout, Connection::OnExpiry::Close);
        const auto [read_error, read_size] =
            co_await http::async_read_header(connection->socket, connection->buffer, parser, tuple);
        connection->disarm();
        if (read_error) co_return;

        ConnectionBody body(*connection, parser);
        std::optional<std::uint64_t> length;
        if (const auto announced = parser.content_length()) length = *announced;
        Request request{parser.get().base(), length, body};
        Response response = co_await handle(renderer, request);

        // An unread body must never be taken for the next request.
        const bool keep_alive = parser.is_done() && parser.get().keep_alive();
        response.keep_alive(keep_alive);
        response.prepare_payload();
        connection->arm(write_timeout, Connection::OnExpiry::Close);
        const auto [write_error, written] = co_await http::async_write(connection->socket, response, tuple);
        connection->disarm();
        if (write_error) co_return;
        if (!keep_alive) {
            permit.give_back();
            co_await linger(*connection);
            co_return;
        }
    }
}

// Calls `then` on `executor` once the token is cancelled, unless the returned signal is
// emitted first. A plain handler rather than a task of its own: it is made for every
// connection.
template <class Then>
std::shared_ptr<asio::cancellation_signal> when_cancelled(const runtime::CancelToken& token,
                                                          const asio::any_io_executor& executor, Then then) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    token.cancelled(asio::bind_cancellation_slot(
        signal->slot(), asio::bind_executor(executor, [signal, then = std::move(then)](
                                                          std::expected<void, runtime::WaitError> woken) {
            if (woken) then();
        })));
    return signal;
}

asio::awaitable<void> connection_task(tcp::socket socket, std::shared_ptr<Renderer> renderer,
                                      runtime::CancelToken token, Permits::Permit permit) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    // Cancelling the token drops the connection at once, even while its request waits for
    // the session. The wait's handler runs on the connection's strand: it either finds the
    // connection gone or comes before the signal that ends it.
    const auto stop_watching = when_cancelled(token, connection->socket.get_executor(),
                                              [weak = std::weak_ptr(connection)] {
                                                  if (const auto connection = weak.lock()) connection->drop();
                                              });
    try {
        co_await exchange(connection, renderer, permit);
    } catch (const std::exception&) {
        // Whatever ends a connection ends only that connection.
    }
    stop_watching->emit(asio::cancellation_type::terminal);
    connection->drop();
}

}  // namespace

std::expected<tcp::acceptor, std::error_code> bind_listener(const asio::any_io_executor& executor,
                                                            std::span<const std::uint16_t> ports) {
    std::error_code last = std::make_error_code(std::errc::address_in_use);
    for (const auto port : ports) {
        tcp::acceptor listener(executor);
        boost::system::error_code ec;
        listener.open(tcp::v4(), ec);
        if (!ec) listener.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) listener.bind({asio::ip::address_v4::any(), port}, ec);
        if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) return listener;
        last = ec;
    }
    return std::unexpected(last);
}

namespace {

// Accepts until `token` or `stop` is cancelled.
asio::awaitable<void> accept_until(tcp::acceptor open_listener, std::shared_ptr<Renderer> renderer,
                                   runtime::CancelToken token, runtime::CancelToken stop) {
    const auto executor = co_await asio::this_coro::executor;
    const auto connections = unwrapped(executor);
    const auto permits = std::make_shared<Permits>();
    const auto listener = std::make_shared<tcp::acceptor>(std::move(open_listener));
    // Either token closes the listener, which ends the accept that waits: one wait for the
    // whole loop, not a race for every accept.
    const auto close = [listener] {
        boost::system::error_code ignored;
        listener->close(ignored);
    };
    const std::array stop_watching{when_cancelled(token, executor, close), when_cancelled(stop, executor, close)};
    asio::steady_timer pause(executor);
    tcp::endpoint peer;
    for (;;) {
        // The peer's address comes with the accept itself.
        auto [ec, socket] = co_await listener->async_accept(asio::make_strand(connections), peer, tuple);
        if (!listener->is_open() ||
            (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            break;
        }
        if (ec) {
            pause.expires_after(accept_pause);
            co_await pause.async_wait(tuple);
            continue;
        }
        std::optional<Permits::Permit> permit;
        if (is_this_computer(peer.address())) permit = permits->try_take();
        if (!permit) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        // Answers are small writes: without this, an answer that follows another on the
        // same connection waits for the client's delayed acknowledgement.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto strand = socket.get_executor();
        asio::co_spawn(strand, connection_task(std::move(socket), renderer, token, std::move(*permit)),
                       asio::detached);
    }
    for (const auto& signal : stop_watching) signal->emit(asio::cancellation_type::terminal);
    close();
}

}  // namespace

asio::awaitable<void> accept_loop(tcp::acceptor listener, std::shared_ptr<Renderer> renderer,
                                  runtime::CancelToken token) {
    const runtime::CancelToken never;  // only the token ends it
    co_await accept_until(std::move(listener), std::move(renderer), std::move(token), never);
}

asio::awaitable<std::error_code> serve_on(tcp::acceptor listener, std::shared_ptr<Renderer> renderer, std::string udn,
                                          std::string friendly_name, runtime::watch::Sender<bool>& unheard,
                                          runtime::CancelToken token) {
    using asio::experimental::awaitable_operators::operator&&;
    (void)friendly_name;  // only the UDN goes into the announcements
    const auto port = listener.local_endpoint().port();
    std::error_code ssdp_error;
    // A failed SSDP task ends the accept loop with it.
    const runtime::CancelToken ssdp_failed;
    auto ssdp = [&]() -> asio::awaitable<void> {
        ssdp_error = co_await ssdp::run(udn, port, unheard, token);
        if (ssdp_error) ssdp_failed.cancel();
    };
    try {
        co_await (accept_until(std::move(listener), renderer, token, ssdp_failed) && ssdp());
    } catch (const std::exception&) {
        // Anything else that breaks the run, such as memory running out, is its error.
        if (!ssdp_error) ssdp_error = std::make_error_code(std::errc::io_error);
    }
    co_return ssdp_error;
}

asio::awaitable<std::error_code> serve(std::shared_ptr<Renderer> renderer, std::string udn, std::string friendly_name,
                                       runtime::watch::Sender<bool>& unheard, runtime::CancelToken token,
                                       std::function<void(std::uint16_t port)> bound) {
    std::array<std::uint16_t, port_count> ports;
    for (std::uint16_t i = 0; i < port_count; ++i) ports[i] = static_cast<std::uint16_t>(first_port + i);
    auto listener = bind_listener(co_await asio::this_coro::executor, ports);
    if (!listener) co_return listener.error();
    if (bound) bound(listener->local_endpoint().port());
    co_return co_await serve_on(std::move(*listener), std::move(renderer), std::move(udn), std::move(friendly_name),
                                unheard, std::move(token));
}

}  // namespace upnp_renderer::server
