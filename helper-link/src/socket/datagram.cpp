#include "datagram.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace helper_link::socket::detail {

namespace {

// Room for the credentials, a pidfd and a few passed descriptors; more are cut off by the
// kernel (MSG_CTRUNC) and never reach this process.
constexpr std::size_t max_fds = 4;
constexpr std::size_t control_size =
    CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(int) * max_fds);

// Room for the passed descriptors of one message.
using SentControl = std::array<std::uint8_t, CMSG_SPACE(sizeof(int) * max_fds)>;

// Fills in `header` for `message`; false when it passes more descriptors than fit.
bool prepare(const Outgoing& message, iovec& iov, SentControl& control, mmsghdr& header) {
    iov = {const_cast<std::uint8_t*>(message.bytes.data()), message.bytes.size()};
    header = {};
    msghdr& msg = header.msg_hdr;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (message.fds.empty()) return true;
    if (message.fds.size() > max_fds) return false;
    msg.msg_control = control.data();
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * message.fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * message.fds.size());
    std::memcpy(CMSG_DATA(c), message.fds.data(), sizeof(int) * message.fds.size());
    return true;
}

}  // namespace

Encoded::Encoded(std::span<const Dictionary> messages, std::span<const std::uint8_t> prefix)
    : frames_(messages.size(), std::vector<std::uint8_t>(prefix.begin(), prefix.end())), fds_(messages.size()) {
    outgoing_.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        encode(messages[i], frames_[i], fds_[i]);
        outgoing_.push_back({frames_[i], fds_[i]});
    }
}

Sent send_datagrams(int fd, std::span<const Outgoing> messages) {
    std::size_t count = 0;
    while (count < messages.size()) {
        // Up to a batch at a time, in room of its own on the stack.
        const auto batch = messages.subspan(count, std::min(max_batch, messages.size() - count));
        std::array<iovec, max_batch> iov;
        alignas(cmsghdr) std::array<SentControl, max_batch> controls;
        std::array<mmsghdr, max_batch> headers;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!prepare(batch[i], iov[i], controls[i], headers[i])) return {Io::Failed, count};
        }
        std::size_t taken = 0;
        while (taken < batch.size()) {
            // A failure after some went out shows at the next call, for the first one left.
            const int n = ::sendmmsg(fd, headers.data() + taken, static_cast<unsigned>(batch.size() - taken),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            const std::size_t sent = count + taken;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, sent};
            if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return {Io::Closed, sent};
            return {Io::Failed, sent};
        }
        count += taken;
    }
    return {Io::Done, count};
}

Io send_datagram(int fd, std::span<const std::uint8_t> bytes, std::span<const int> fds) {
    const Outgoing message{bytes, fds};
    return send_datagrams(fd, std::span(&message, 1)).io;
}

namespace {

// Received into room that each thread keeps, never cleared, and copied out at its length: a
// message is a few dozen bytes, so clearing room for the largest one for each was wasted
// work. The room for the first `count` messages.
std::span<const std::unique_ptr<std::uint8_t[]>> rooms(std::size_t count) {
    thread_local std::vector<std::unique_ptr<std::uint8_t[]>> kept;
    while (kept.size() < count) kept.emplace_back(new std::uint8_t[max_datagram]);
    return std::span(kept).first(count);
}

Io failure_of_receive() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::WouldBlock;
    if (errno == ECONNRESET) return Io::Closed;
    return Io::Failed;
}

// What one received message holds. Every descriptor is taken first, so that none leaks
// whatever the message turns out to be.
Io take(const msghdr& msg, std::size_t length, const std::uint8_t* room, Received& out) {
    auto control_data = read_control(msg);
    for (const int fd : control_data.fds) out.fds.emplace_back(fd);
    for (const int pidfd : control_data.pidfds) out.pidfd = Fd(pidfd);
    out.creds = control_data.creds;
    // A zero-length datagram can't be told from the end of the connection; no side sends one.
    if (length == 0) return Io::Closed;
    out.truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    out.bytes.assign(room, room + length);
    return Io::Done;
}

}  // namespace

Io receive_datagram(int fd, Received& out, Wait wait) {
    out = Received{};
    const auto& room = rooms(1).front();
    iovec iov{room.get(), max_datagram};
    alignas(cmsghdr) std::uint8_t control[control_size]{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    for (;;) {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (wait == Wait::No ? MSG_DONTWAIT : 0));
        if (n >= 0) break;
        // Tried again, a wait would start its whole time-out afresh: the caller knows how
        // much of it is left.
        if (errno == EINTR && wait == Wait::UpToTimeOut) return Io::WouldBlock;
        if (errno != EINTR) return failure_of_receive();
    }
    return take(msg, static_cast<std::size_t>(n), room.get(), out);
}

Io receive_datagrams(int fd, std::vector<Received>& out) {
    out.clear();
    const auto room = rooms(max_batch);
    std::array<iovec, max_batch> iov{};
    alignas(cmsghdr) std::uint8_t control[max_batch][control_size]{};
    std::array<mmsghdr, max_batch> messages{};
    for (std::size_t i = 0; i < max_batch; ++i) {
        iov[i] = {room[i].get(), max_datagram};
        msghdr& msg = messages[i].msg_hdr;
        msg.msg_iov = &iov[i];
        msg.msg_iovlen = 1;
        msg.msg_control = control[i];
        msg.msg_controllen = control_size;
    }
    int n;
    for (;;) {
        n = ::recvmmsg(fd, messages.data(), max_batch, MSG_CMSG_CLOEXEC | MSG_DONTWAIT, nullptr);
        if (n > 0) break;
        if (n == 0) return Io::WouldBlock;
        if (errno != EINTR) return failure_of_receive();
    }
    // Those after an empty one (which no side sends) are taken too, only to close their
    // descriptors.
    std::optional<std::size_t> ended;
    out.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (take(messages[i].msg_hdr, messages[i].msg_len, room[i].get(), out[i]) == Io::Closed && !ended) ended = i;
    }
    if (ended) {
        out.resize(*ended);
        return Io::Closed;
    }
    return Io::Done;
}

short wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        int timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, timeout);
        if (n > 0) return p.revents;
        if (n < 0 && errno != EINTR) return POLLERR;
        if (n == 0 && std::chrono::steady_clock::now() >= deadline) return 0;
    }
}

}  // namespace helper_link::socket::detail
