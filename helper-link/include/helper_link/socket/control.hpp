#pragma once

// The control data of a datagram received on the link (what the kernel attached to it),
// and whether the datagram may be taken as the connection's. Pure: they read what recvmsg
// filled, and open or close nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

#include "helper_link/socket/listener.hpp"

namespace helper_link::socket::detail {

// Linux 6.5 and later give a pidfd of the connecting process (and of each sender, when
// asked); the constants are missing from older headers, and older kernels refuse them.
inline constexpr int so_peerpidfd = 77;
inline constexpr int scm_pidfd = 0x04;

// As raw numbers that the caller owns from here on: every passed descriptor, every pidfd
// of the sender, its credentials. Whatever bytes stand in the control data, nothing is
// read beyond it: a control message's length is believed only as far as the data goes.
struct Control {
    std::vector<int> fds;
    std::vector<int> pidfds;
    std::optional<ucred> creds;
};
Control read_control(const msghdr& msg);

// The random token the helper's hello gives a connection, which the app puts before every
// message on it.
inline constexpr std::size_t token_size = 16;

// The process a connection's peer was checked as when it connected.
struct KnownSender {
    pid_t pid = 0;
    uid_t uid = 0;
};

// The body of a message received on a connection: what follows the connection's token,
// when the message starts with that token and its credentials name the connection's own
// process. Anything else breaks Rule::Sender: a process that queued a message before the
// hello never saw the token, and a child that inherited the socket sends with its own pid.
std::expected<std::span<const std::uint8_t>, Rule> message_body(std::span<const std::uint8_t> bytes,
                                                                const std::optional<ucred>& creds,
                                                                std::span<const std::uint8_t> token,
                                                                KnownSender known);

}  // namespace helper_link::socket::detail
