#pragma once

// The control data of a datagram received on the link: what the kernel attached to it.
// Pure: it reads a message header that recvmsg filled, and opens or closes nothing.

#include <optional>
#include <vector>

#include <sys/socket.h>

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

}  // namespace helper_link::socket::detail
