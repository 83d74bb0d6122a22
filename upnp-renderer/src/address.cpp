/*
 * Lists the addresses of this computer's interfaces and decides whether a given address is one of
 * them. Both checks first reduce an IPv4-mapped address to plain IPv4, then accept loopback before
 * any list is searched. One searches the caller's list, the other reads the interfaces afresh for
 * each address that isn't loopback, so a changed network setup counts at once.
 */
#include "upnp_renderer/address.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace upnp_renderer {

namespace ip = boost::asio::ip;

std::vector<ip::address> own_addresses() {
    std::vector<ip::address> own;
    ifaddrs* list = nullptr;
    // On failure the result is empty, which leaves loopback as the one kind of address that
    // is_this_computer accepts.
    if (getifaddrs(&list) != 0) return own;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        // getifaddrs gives a null address for an interface that has none assigned.
        if (!address) continue;
        if (address->sa_family == AF_INET) {
            sockaddr_in v4;
            std::memcpy(&v4, address, sizeof v4);
            ip::address_v4::bytes_type bytes;
            // sin_addr is already in network byte order, the order bytes_type expects, so no swap
            // is needed.
            std::memcpy(bytes.data(), &v4.sin_addr, bytes.size());
            own.emplace_back(ip::address_v4(bytes));
        } else if (address->sa_family == AF_INET6) {
            sockaddr_in6 v6;
            std::memcpy(&v6, address, sizeof v6);
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
            // The scope id is not carried over; among compares bytes alone, so a link-local
            // address matches whatever its scope.
            own.emplace_back(ip::address_v6(bytes));
        }
    }
    freeifaddrs(list);
    return own;
}

namespace {

// The address as the checks see it: an IPv4-mapped IPv6 address is its IPv4 address.
ip::address unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

bool is_loopback(const ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.to_v6().is_loopback();
}

bool among(const ip::address& address, std::span<const ip::address> own) {
    return std::any_of(own.begin(), own.end(), [&](const ip::address& entry) {
        if (address.is_v4()) return entry.is_v4() && entry.to_v4() == address.to_v4();
        return entry.is_v6() && entry.to_v6().to_bytes() == address.to_v6().to_bytes();
    });
}

}  // namespace

bool is_among(const ip::address& address, std::span<const ip::address> own) {
    const ip::address plain = unmapped(address);
    return is_loopback(plain) || among(plain, own);
}

bool is_this_computer(const ip::address& address) {
    const ip::address plain = unmapped(address);
    return is_loopback(plain) || among(plain, own_addresses());
}

}  // namespace upnp_renderer
