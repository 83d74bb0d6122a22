#pragma once
// Datagram I/O shared by both sides of the link: messages sent together with one call, one
// received per call, or the helper's reading of what a peer has queued, descriptors and the
// sender's credentials taken out of the control data.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <sys/socket.h>

#include "helper_link/socket/control.hpp"
#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/fd.hpp"

namespace helper_link::socket::detail {

// The helper's first datagram on a connection: the magic, then the connection's token.
inline constexpr std::uint8_t hello_magic[4] = {'T', 'S', 'L', '1'};

struct Received {
    std::vector<std::uint8_t> bytes;
    bool truncated = false;
    std::vector<Fd> fds;
    std::optional<ucred> creds;
    Fd pidfd;
};

enum class Io { Done, Closed, WouldBlock, Failed };

// One message to send, with the descriptors it passes.
struct Outgoing {
    std::span<const std::uint8_t> bytes;
    std::span<const int> fds;
};

// Dictionaries encoded for one send of several, each after `prefix` (the app's token).
// Its messages point into its own buffers, so it stays where it was made.
class Encoded {
public:
    Encoded(std::span<const Dictionary> messages, std::span<const std::uint8_t> prefix = {});
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;

    std::span<const Outgoing> messages() const { return outgoing_; }

private:
    std::vector<std::vector<std::uint8_t>> frames_;
    std::vector<std::vector<int>> fds_;
    std::vector<Outgoing> outgoing_;
};

// How far a send of several messages got: the first `count` went out.
struct Sent {
    Io io;
    std::size_t count;
};

// Sends the messages in order, with one call while the socket takes them all. Never blocks
// and never raises SIGPIPE; WouldBlock when the socket is full after the first `count`.
Sent send_datagrams(int fd, std::span<const Outgoing> messages);
Io send_datagram(int fd, std::span<const std::uint8_t> bytes, std::span<const int> fds = {});

// Whether a receive waits for a datagram: on a blocking socket, up to its receive time-out
// (WouldBlock once that has passed, or a signal came).
enum class Wait { No, UpToTimeOut };
Io receive_datagram(int fd, Received& out, Wait wait);

// The most messages read from a connection at once: more than a peer queues back to back.
inline constexpr std::size_t max_batch = 8;

// The messages queued on `fd`, up to `max_batch`, in order, with one call. Closed when the
// connection ended after those in `out` (maybe none); `out` is empty unless Done or Closed.
Io receive_datagrams(int fd, std::vector<Received>& out);

// Waits until the descriptor is ready for `events` or the deadline passes; the poll
// result's events, or 0 on time-out.
short wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace helper_link::socket::detail
