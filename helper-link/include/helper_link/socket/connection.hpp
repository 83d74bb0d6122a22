#pragma once

// The app's side of the link: one Unix-domain SOCK_SEQPACKET connection to the helper's
// socket. The helper's first datagram is a hello with a token that the app puts before
// every message. The helper answers a connection's messages one by one in the order they
// came, so the replies to messages sent back to back are the next datagrams, in that order.
// A reply is waited for in the receive itself, on a blocking socket whose receive time-out
// bounds it, rather than by a poll before each receive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/fd.hpp"
#include "helper_link/socket/path.hpp"

namespace helper_link::socket {

namespace detail {
struct Received;
}

enum class Fault {
    NoAnswer,  // nothing came back in time
    Broken,    // no helper there, it went away, refused this app, or isn't root
};

// How far a send of several messages got: the first `sent` went out before `fault`.
struct Unsent {
    std::size_t sent;
    Fault fault;
};

// The app's connection to the helper; dropping it closes it.
class Connection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects and waits for the helper's hello. In the system domain the helper must run
    // as root.
    static std::expected<Connection, Fault> open(const std::string& path, Domain domain, Deadline deadline);

    // Sends the messages in order, with one call when the socket has room for them, waiting
    // for room until the deadline.
    std::expected<void, Unsent> send(std::span<const Dictionary> messages, Deadline deadline);
    // Waits for the next datagram. One that isn't a dictionary comes back as an empty
    // dictionary.
    std::expected<Dictionary, Fault> receive(Deadline deadline);
    // Sends one message and waits for its reply.
    std::expected<Dictionary, Fault> request(const Dictionary& message, Deadline deadline);

private:
    explicit Connection(Fd fd) : fd_(std::move(fd)) {}
    // The next datagram, waited for until the deadline.
    std::expected<void, Fault> next_datagram(detail::Received& out, Deadline deadline);
    // Sets the socket's receive time-out for a wait of `left` (more than zero), unless it is
    // set so already; false when it can't be set.
    bool wait_at_most(std::chrono::nanoseconds left);

    Fd fd_;
    std::vector<std::uint8_t> token_;
    std::chrono::microseconds receive_timeout_{0};  // zero: none set yet
};

}  // namespace helper_link::socket
