/*
 * Opens the app's end of a Unix sequenced-packet connection and exchanges dictionaries over it,
 * one per datagram. open connects, checks the peer in the system domain and takes the token from
 * the helper's hello; send puts that token before each message, so the hello has to come first.
 * The hello and the replies are both read through next_datagram, which goes round until a
 * datagram, a fault or the deadline. request is a send and then a receive, so a reply is matched
 * to its request by order alone.
 */
#include "helper_link/socket/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "datagram.hpp"

namespace helper_link::socket {

namespace {

// A wait of at least this much is set rounded down to a whole number of them, so that the
// next reply's wait, nearly the same as the last, needs no new setting; a shorter one (the
// end of a wait) is set as it is.
constexpr std::chrono::milliseconds timeout_step{100};

}  // namespace

std::expected<Connection, Fault> Connection::open(const std::string& path, Domain domain,
                                                  Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves a zero byte after the copied one.
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::unexpected(Fault::Broken);
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(Fault::Broken);
    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // A full backlog: the helper is there but doesn't take connections.
        if (errno == EAGAIN) return std::unexpected(Fault::NoAnswer);
        return std::unexpected(Fault::Broken);
    }
    // The system's helper runs as root, so a socket served by any other user is refused before
    // anything is read from it.
    if (domain == Domain::System) {
        ucred creds{};
        socklen_t size = sizeof creds;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &creds, &size) != 0 || creds.uid != 0) {
            return std::unexpected(Fault::Broken);
        }
    }
    // Blocking from here on, so that a receive waits in the call itself, bounded by the
    // receive time-out; every send still never blocks.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(Fault::Broken);
    Connection connection(std::move(fd));
    detail::Received hello;
    if (auto got = connection.next_datagram(hello, deadline); !got) return std::unexpected(got.error());
    constexpr std::size_t magic = sizeof detail::hello_magic;
    // The size is checked before the comparison, which reads `magic` bytes from the start.
    if (hello.truncated || hello.bytes.size() != magic + detail::token_size ||
        !std::equal(detail::hello_magic, detail::hello_magic + magic, hello.bytes.begin())) {
        return std::unexpected(Fault::Broken);
    }
    connection.token_.assign(hello.bytes.begin() + magic, hello.bytes.end());
    return connection;
}

std::expected<void, Unsent> Connection::send(std::span<const Dictionary> messages, Deadline deadline) {
    const detail::Encoded encoded(messages, token_);
    std::size_t sent = 0;
    for (;;) {
        // Goes on after the messages already taken: with 2 of 3 sent before the socket filled up,
        // the next call gets only the third.
        const auto result = detail::send_datagrams(fd_.get(), encoded.messages().subspan(sent));
        sent += result.count;
        if (result.io == detail::Io::Done) return {};
        if (result.io != detail::Io::WouldBlock) return std::unexpected(Unsent{sent, Fault::Broken});
        short ready = detail::wait_for(fd_.get(), POLLOUT, deadline);
        if (ready == 0) return std::unexpected(Unsent{sent, Fault::NoAnswer});
        // Ready without POLLOUT means an error or a hang-up, not room to send.
        if ((ready & POLLOUT) == 0) return std::unexpected(Unsent{sent, Fault::Broken});
    }
}

std::expected<Dictionary, Fault> Connection::receive(Deadline deadline) {
    detail::Received reply;
    if (auto got = next_datagram(reply, deadline); !got) return std::unexpected(got.error());
    // A datagram that came but can't be read gives an empty dictionary, not a fault, so the
    // connection stays usable.
    if (reply.truncated) return Dictionary{};
    return decode(reply.bytes, reply.fds).value_or(Dictionary{});
}

std::expected<Dictionary, Fault> Connection::request(const Dictionary& message, Deadline deadline) {
    if (auto sent = send(std::span(&message, 1), deadline); !sent) return std::unexpected(sent.error().fault);
    return receive(deadline);
}

std::expected<void, Fault> Connection::next_datagram(detail::Received& out, Deadline deadline) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Past the deadline, what came already is still taken.
        const bool waits = left > std::chrono::nanoseconds::zero();
        if (waits && !wait_at_most(left)) return std::unexpected(Fault::Broken);
        switch (detail::receive_datagram(fd_.get(), out, waits ? detail::Wait::UpToTimeOut : detail::Wait::No)) {
            case detail::Io::Done: return {};
            case detail::Io::WouldBlock:
                // When waiting, this is a time-out or a signal, so the loop works out afresh what
                // is left.
                if (!waits) return std::unexpected(Fault::NoAnswer);
                break;
            case detail::Io::Closed:
            case detail::Io::Failed: return std::unexpected(Fault::Broken);
        }
    }
}

// With 1234 ms left the time-out is set to 1200 ms, and the caller's loop then waits for the
// remaining 34 ms. Short waits round up because a receive time-out of zero means waiting without
// end.
bool Connection::wait_at_most(std::chrono::nanoseconds left) {
    using std::chrono::microseconds;
    const microseconds wanted = left >= timeout_step ? std::chrono::floor<microseconds>(left - left % timeout_step)
                                                     : std::chrono::ceil<microseconds>(left);
    if (wanted == receive_timeout_) return true;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(wanted);
    const timeval timeout{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((wanted - seconds).count())};
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return false;
    // Noted only once the socket has taken it, or a later call would skip a setting that never
    // took effect.
    receive_timeout_ = wanted;
    return true;
}

}  // namespace helper_link::socket
