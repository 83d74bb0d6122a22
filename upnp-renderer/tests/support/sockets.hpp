#pragma once

// The options of this process's own TCP sockets, found by their ports, so that tests see
// what the renderer set on a connection it accepted or opened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace upnp_renderer::testing {

// Whether the IPv4 TCP socket of this process from `local_port` to `peer_port` has
// TCP_NODELAY set; none when there is no such socket.
inline std::optional<bool> no_delay_between(std::uint16_t local_port, std::uint16_t peer_port) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        if (ntohs(peer.sin_port) != peer_port) continue;
        int on = 0;
        socklen_t size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) continue;
        return on != 0;
    }
    return std::nullopt;
}

}  // namespace upnp_renderer::testing
