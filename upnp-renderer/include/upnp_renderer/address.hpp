#pragma once

// The renderer serves only players on this computer: every address that comes from outside
// is checked against the computer's own addresses.

#include <boost/asio/ip/address.hpp>

#include <span>
#include <vector>

namespace upnp_renderer {

// Every IPv4 and IPv6 address of every interface, in the order the system reports them,
// loopback included, whatever the interface's kind or state; read anew on every call. Empty
// when the system cannot list them.
std::vector<boost::asio::ip::address> own_addresses();

// True for loopback (127.0.0.0/8, ::1, and IPv4-mapped forms of 127.0.0.0/8) at once;
// otherwise true when `own` holds the address (an IPv4-mapped IPv6 address counts as its
// IPv4 address; IPv6 compares all 16 bytes, never the scope).
bool is_among(const boost::asio::ip::address& address,
              std::span<const boost::asio::ip::address> own);

// `is_among` this computer's addresses; the interface list is read only for an address
// that is not loopback.
bool is_this_computer(const boost::asio::ip::address& address);

}  // namespace upnp_renderer
