#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace upnp_renderer::ssdp {

// The SSDP multicast group and port.
inline constexpr std::string_view group = "239.255.255.250";
inline constexpr std::uint16_t port = 1900;

// The SERVER header's value, "{system}/{release} UPnP/1.0 Tessaline/1.0": the operating
// system's name and release, then the UPnP and product versions.
std::string server_text(std::string_view system, std::string_view release);

// What the renderer announces, in order: root device, the device itself, its
// type, then the three service types.
std::vector<std::string> targets(std::string_view udn);

// "uuid:{udn}" for the device's own target, "uuid:{udn}::{target}" otherwise.
std::string usn(std::string_view udn, std::string_view target);

// One NOTIFY datagram; `sub_type` is "alive" or "byebye", `server` the SERVER value.
std::string notify(std::string_view sub_type, const boost::asio::ip::address_v4& address, std::uint16_t http_port,
                   std::string_view target, std::string_view udn, std::string_view server);

// The answers to a datagram from `sender`: none unless it is an M-SEARCH from one
// of `own` (this computer's addresses) whose search target selects any of ours.
std::vector<std::string> answers(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& sender,
                                 std::span<const boost::asio::ip::address> own, std::string_view udn,
                                 std::uint16_t http_port, std::string_view server);

// Whether the datagram is this renderer's own announcement heard back from an
// address that is not loopback.
bool is_echo(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& sender,
             std::string_view udn);

}  // namespace upnp_renderer::ssdp
