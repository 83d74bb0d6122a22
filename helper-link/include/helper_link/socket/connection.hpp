#pragma once

// The app's side of the link: one Unix-domain SOCK_SEQPACKET connection to the helper's
// socket. The helper's first datagram is a hello with a token that the app puts before
// every message. The helper answers a connection's messages one by one in the order they
// came, so the replies to messages sent back to back are the next datagrams, in that order.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/fd.hpp"
#include "helper_link/socket/path.hpp"

namespace helper_link::socket {

enum class Fault {
    NoAnswer,  // nothing came back in time
    Broken,    // no helper there, it went away, refused this app, or isn't root
};

// The app's connection to the helper; dropping it closes it.
class Connection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects and waits for the helper's hello. In the system domain the helper must run
    // as root.
    static std::expected<Connection, Fault> open(const std::string& path, Domain domain, Deadline deadline);

    // Sends one message, waiting for room until the deadline.
    std::expected<void, Fault> send(const Dictionary& message, Deadline deadline);
    // Waits for the next datagram. One that isn't a dictionary comes back as an empty
    // dictionary.
    std::expected<Dictionary, Fault> receive(Deadline deadline);
    // Sends one message and waits for its reply.
    std::expected<Dictionary, Fault> request(const Dictionary& message, Deadline deadline);

private:
    Connection(Fd fd, std::vector<std::uint8_t> token) : fd_(std::move(fd)), token_(std::move(token)) {}

    Fd fd_;
    std::vector<std::uint8_t> token_;
};

}  // namespace helper_link::socket
