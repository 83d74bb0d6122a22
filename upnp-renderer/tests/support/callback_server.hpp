/*
 * The constructor starts one thread that polls the listener, accepts a connection, parses a
 * request from it and files the result under the mutex before it replies. The test's thread
 * meanwhile blocks in wait_for on the condition variable and then copies the list out with
 * notices. Connections are served strictly one after another, so the list is in the order the
 * requests were read, and a slow sender holds up those behind it. A request that breaks off or
 * isn't complete within five seconds is neither recorded nor answered.
 */
#pragma once

// A GENA subscriber's callback server on loopback: it records every request it
// gets (head fields in wire order, body by Content-Length, arrival time) and
// answers each with the status it is told, then closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace upnp_renderer::testing {

struct Notice {
    std::chrono::steady_clock::time_point at;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Names compare without regard to case and the first match wins. An absent header gives
    // nullopt, while a header with no value gives an empty string.
    std::optional<std::string> get(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < key.size(); ++i) {
                same = same && std::tolower(static_cast<unsigned char>(key[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            }
            if (same) return value;
        }
        return std::nullopt;
    }
};

// A TCP listener on 127.0.0.1 at a port of the system's choosing, which goes to `port`.
inline int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves the port at 0, which asks the system for a free one at bind.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    ::listen(fd, 64);
    // The chosen port is known only after bind, so it is read back from the socket and turned from
    // network to host byte order.
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
    return fd;
}

class CallbackServer {
public:
    CallbackServer() {
        // The listener comes before the thread, because serve polls fd_ from its first round and
        // url needs port_.
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;
    ~CallbackServer() {
        // The thread sees the flag after at most one 20 ms poll when idle, or after the request in
        // hand. The descriptor is closed only after the join, so that serve can't poll or accept
        // on a closed one.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // May be called at any time: the value is loaded once a request has been read in full, and a
    // function given to answer_by overrides it.
    void answer_with(int status) { status_ = status; }

    // The answer to the request numbered `n` (from 0), decided before the
    // sender can read it; set before the first request.
    void answer_by(std::function<int(std::size_t n)> how) {
        std::lock_guard lock(mutex_);
        answer_by_ = std::move(how);
    }

    // Waits until `count` requests have come; false when they don't in time.
    bool wait_for(std::size_t count, std::chrono::milliseconds within = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The count is of all requests since construction, not of new ones: with one already
        // recorded, wait_for(1) returns at once and wait_for(2) waits for one more.
        return arrived_.wait_for(lock, within, [&] { return notices_.size() >= count; });
    }

    std::vector<Notice> notices() const {
        // A copy is handed out because serve may append, and so reallocate the vector, as soon as
        // the lock is released.
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout is what lets the loop come back to stop_ when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (auto notice = read(connection)) {
                int status = status_.load();
                {
                    // Recorded before the answer, so that whatever the sender
                    // does after it finds the request here.
                    std::lock_guard lock(mutex_);
                    // The size before push_back is the request's number from 0. The function runs
                    // with mutex_ held, so it must not call notices or wait_for on this server.
                    if (answer_by_) status = answer_by_(notices_.size());
                    notices_.push_back(std::move(*notice));
                    arrived_.notify_all();
                }
                const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                          " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    std::optional<Notice> read(int connection) {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Appends whatever has arrived to data. The deadline covers the whole request, so a sender
        // that trickles bytes can't extend it.
        auto fill = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{connection, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[8192];
            const auto got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            data.append(chunk, static_cast<std::size_t>(got));
            return true;
        };
        std::size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        Notice notice;
        notice.at = std::chrono::steady_clock::now();
        // The view keeps the line break of the last header but not the blank line, so each line
        // ends in a break and the loop below stops on an empty view.
        std::string_view head(data.data(), end + 2);
        const auto line = head.substr(0, head.find("\r\n"));
        head.remove_prefix(line.size() + 2);
        notice.method = std::string(line.substr(0, line.find(' ')));
        // For "NOTIFY /notify HTTP/1.1" the method is "NOTIFY", the rest is "/notify HTTP/1.1" and
        // the target is "/notify".
        const auto after = line.substr(line.find(' ') + 1);
        notice.target = std::string(after.substr(0, after.find(' ')));
        while (!head.empty()) {
            const auto field = head.substr(0, head.find("\r\n"));
            head.remove_prefix(field.size() + 2);
            const auto colon = field.find(':');
            auto value = field.substr(colon + 1);
            while (value.starts_with(' ')) value.remove_prefix(1);
            notice.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
        }
        const auto length = notice.get("Content-Length");
        const std::size_t size = length ? std::stoul(*length) : 0;
        // The body starts 4 bytes after end, past the blank line. Part of it may already have come
        // with the head, so the total is compared; without Content-Length the size is 0 and
        // nothing more is read.
        while (data.size() < end + 4 + size) {
            if (!fill()) return std::nullopt;
        }
        notice.body = data.substr(end + 4, size);
        return notice;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> status_{200};
    std::atomic<bool> stop_{false};
    // Guards notices_ and answer_by_; status_ and stop_ are atomic and are used without it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Notice> notices_;
    std::function<int(std::size_t)> answer_by_;
    std::thread thread_;
};

}  // namespace upnp_renderer::testing
