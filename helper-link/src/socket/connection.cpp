#include "helper_link/socket/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "datagram.hpp"

namespace helper_link::socket {

std::expected<Connection, Fault> Connection::open(const std::string& path, Domain domain,
                                                  Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
    if (domain == Domain::System) {
        ucred creds{};
        socklen_t size = sizeof creds;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &creds, &size) != 0 || creds.uid != 0) {
            return std::unexpected(Fault::Broken);
        }
    }
    short ready = detail::wait_for(fd.get(), POLLIN, deadline);
    if (ready == 0) return std::unexpected(Fault::NoAnswer);
    detail::Received hello;
    if (detail::receive_datagram(fd.get(), hello) != detail::Io::Done) return std::unexpected(Fault::Broken);
    constexpr std::size_t magic = sizeof detail::hello_magic;
    if (hello.truncated || hello.bytes.size() != magic + detail::token_size ||
        !std::equal(detail::hello_magic, detail::hello_magic + magic, hello.bytes.begin())) {
        return std::unexpected(Fault::Broken);
    }
    return Connection(std::move(fd), std::vector<std::uint8_t>(hello.bytes.begin() + magic, hello.bytes.end()));
}

std::expected<void, Fault> Connection::send(const Dictionary& message, Deadline deadline) {
    std::vector<std::uint8_t> frame = token_;
    std::vector<int> fds;
    encode(message, frame, fds);
    for (;;) {
        auto sent = detail::send_datagram(fd_.get(), frame, fds);
        if (sent == detail::Io::Done) return {};
        if (sent != detail::Io::WouldBlock) return std::unexpected(Fault::Broken);
        short ready = detail::wait_for(fd_.get(), POLLOUT, deadline);
        if (ready == 0) return std::unexpected(Fault::NoAnswer);
        if ((ready & POLLOUT) == 0) return std::unexpected(Fault::Broken);
    }
}

std::expected<Dictionary, Fault> Connection::receive(Deadline deadline) {
    for (;;) {
        short ready = detail::wait_for(fd_.get(), POLLIN, deadline);
        if (ready == 0) return std::unexpected(Fault::NoAnswer);
        detail::Received reply;
        auto got = detail::receive_datagram(fd_.get(), reply);
        if (got == detail::Io::WouldBlock) continue;
        if (got != detail::Io::Done) return std::unexpected(Fault::Broken);
        if (reply.truncated) return Dictionary{};
        return decode(reply.bytes, reply.fds).value_or(Dictionary{});
    }
}

std::expected<Dictionary, Fault> Connection::request(const Dictionary& message, Deadline deadline) {
    if (auto sent = send(message, deadline); !sent) return std::unexpected(sent.error());
    return receive(deadline);
}

}  // namespace helper_link::socket
