/*
 * Harness wires a Renderer to a ScriptedBackend, binds a listener and runs the accept loop on
 * background threads, while the test's own thread plays the client. Its exchange method opens a
 * fresh Client for one request and returns the one response; a test that needs several requests on
 * a connection, or wants to watch it close, uses Client directly with the harness's port. Client
 * collects received bytes in a buffer and cuts responses out of it. The backend and renderer stay
 * reachable as shared pointers, so a test can script the one and adjust the other between
 * requests.
 */
#pragma once

// Runs the renderer's accept loop on an ephemeral loopback-reachable port with a
// scripted backend, and talks to it over plain blocking sockets, so that tests
// see the exact bytes on the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <runtime/cancel.hpp>
#include <upnp_renderer/server.hpp>

#include "scripted_backend.hpp"

namespace upnp_renderer::testing {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The head as received, from the status line through the blank line, for checks that parsed
    // headers would hide, such as order or spacing.
    std::string raw_head;

    std::optional<std::string> get(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            // std::equal reads name for as many characters as key has, so the sizes must be
            // compared first.
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Owns its descriptor, a passed-in one included, and closes it on destruction. Bytes that arrive
// beyond one response stay in pending_ for the next read, so responses sent back to back on one
// connection can be read one at a time.
class Client {
public:
    // `fd`: a TCP socket made elsewhere (in another network namespace); by default a new one.
    explicit Client(std::uint16_t port, const char* address = "127.0.0.1", int fd = -1) {
        fd_ = fd >= 0 ? fd : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        // A failed connect doesn't throw; the caller learns of it from connected.
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // The source is left with -1, so that its destructor doesn't close the descriptor now owned
    // here.
    Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool connected() const { return connected_; }

    // The port of this end of the connection, which is the one the server sees as its peer's.
    std::uint16_t local_port() const {
        sockaddr_in at{};
        socklen_t size = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
        return ntohs(at.sin_port);
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the peer into an error return instead of a SIGPIPE that would
            // end the test process.
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // One response, or none when the connection ends (or nothing comes in time).
    std::optional<Reply> read(std::chrono::milliseconds within = std::chrono::seconds(15)) {
        // One deadline serves head and body together, so the two waits don't add up.
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) return std::nullopt;
        }
        Reply reply;
        reply.raw_head = pending_.substr(0, end + 4);
        std::string_view head(reply.raw_head);
        const auto line_end = head.find("\r\n");
        const auto status_line = head.substr(0, line_end);
        // "HTTP/1.1 200" is 12 characters long: the version and a space fill positions 0 to 8, and
        // the status code is at 9 to 11.
        if (status_line.size() < 12) return std::nullopt;
        reply.status = std::stoi(std::string(status_line.substr(9, 3)));
        head.remove_prefix(line_end + 2);
        // raw_head ends with the blank line, so the 2 characters left after the last header are
        // that line's break and end the loop.
        while (head.size() > 2) {
            const auto next = head.find("\r\n");
            const auto line = head.substr(0, next);
            const auto colon = line.find(':');
            auto value = line.substr(colon + 1);
            while (value.starts_with(' ')) value.remove_prefix(1);
            reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            head.remove_prefix(next + 2);
        }
        // The views above point into reply.raw_head, not into pending_, so erasing here doesn't
        // invalidate them. From now on pending_ starts with the body.
        pending_.erase(0, end + 4);
        const auto length = reply.get("Content-Length");
        // Without Content-Length the body is taken as empty, and whatever follows the head stays
        // in pending_.
        const std::size_t size = length ? std::stoul(*length) : 0;
        while (pending_.size() < size) {
            if (!fill(deadline)) return std::nullopt;
        }
        reply.body = pending_.substr(0, size);
        pending_.erase(0, size);
        return reply;
    }

    // Whether the peer ends the connection (end of stream or reset) within the time.
    bool closed_within(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        Got got;
        // Data that arrives before the close doesn't count as an answer either way; it is kept in
        // pending_, where unread shows it.
        while ((got = receive(deadline)) == Got::Data) {
        }
        return got == Got::Closed;
    }

    const std::string& unread() const { return pending_; }

private:
    enum class Got { Data, Closed, TimedOut };

    // Waits for one chunk. An end of stream and a recv error, such as a reset, both give Closed; a
    // poll that fails or runs out of time gives TimedOut.
    Got receive(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Got::TimedOut;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Got::TimedOut;
        std::array<char, 65536> chunk;
        const auto got = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (got <= 0) return Got::Closed;
        pending_.append(chunk.data(), static_cast<std::size_t>(got));
        return Got::Data;
    }

    bool fill(std::chrono::steady_clock::time_point deadline) { return receive(deadline) == Got::Data; }

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// The accept loop on its own runtime of two threads.
class Harness {
public:
    Harness() : backend(std::make_shared<ScriptedBackend>()) {
        renderer = std::make_shared<server::Renderer>();
        renderer->udn = "5a1f0c2e-0000-4000-8000-00000000beef";
        renderer->friendly_name = "Tessaline";
        renderer->backend = backend;
        // Port 0 lets the system choose, so several harnesses can run at the same time.
        const std::uint16_t any_port[] = {0};
        auto listener = server::bind_listener(context_.get_executor(), any_port);
        // Read before the listener is moved into the accept loop below.
        port = listener->local_endpoint().port();
        // Two threads run the context, and the strand keeps the accept loop's own steps from
        // overlapping. Nothing runs until the threads start on the next line, by which time the
        // renderer's fields above are set.
        boost::asio::co_spawn(boost::asio::make_strand(context_), server::accept_loop(std::move(*listener), renderer, token),
                              boost::asio::detached);
        for (auto& thread : threads_) thread = std::thread([this] { context_.run(); });
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    // The context is stopped, so run returns even with handlers still queued, and the threads are
    // joined here because they use context_, which is destroyed after this body.
    ~Harness() {
        token.cancel();
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }

    // Connect and send results aren't looked at: a failure there shows as an empty result from
    // read. The connection closes on return.
    std::optional<Reply> exchange(std::string_view request) {
        Client client(port);
        client.send(request);
        return client.read();
    }

    std::shared_ptr<ScriptedBackend> backend;
    std::shared_ptr<server::Renderer> renderer;
    runtime::CancelToken token;
    std::uint16_t port = 0;

private:
    boost::asio::io_context context_;
    // Keeps run from returning while no handler is pending. It is built from context_ and so must
    // be declared after it.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(context_)};
    std::array<std::thread, 2> threads_;
};

// A control request for `action` of `service` with the given argument elements.
inline std::string control_request(std::string_view service, std::string_view action, std::string_view arguments,
                                   std::string_view extra_headers = "") {
    // The arguments go in verbatim, so the caller escapes their XML: an ampersand in a URI has to
    // be passed as &amp;.
    std::string body = R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
                       "<s:Body><u:" +
                       std::string(action) + " xmlns:u=\"urn:schemas-upnp-org:service:" + std::string(service) +
                       ":1\">" + std::string(arguments) + "</u:" + std::string(action) + "></s:Body></s:Envelope>";
    // For AVTransport and Play the path is /AVTransport/control and the SOAPACTION ends in
    // "AVTransport:1#Play". Each extra header must bring its own line break, since Content-Length
    // follows directly. The Host header is fixed and doesn't follow the port the harness was
    // given.
    return "POST /" + std::string(service) +
           "/control HTTP/1.1\r\nHost: 127.0.0.1:49494\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"urn:schemas-upnp-org:service:" +
           std::string(service) + ":1#" + std::string(action) + "\"\r\n" + std::string(extra_headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace upnp_renderer::testing
