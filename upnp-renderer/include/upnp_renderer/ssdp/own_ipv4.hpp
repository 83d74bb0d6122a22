#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <vector>

namespace upnp_renderer::ssdp {

// The IPv4 entries of `own_addresses`, in their order, 127.0.0.1 included: the interfaces
// on which the renderer announces itself.
std::vector<boost::asio::ip::address_v4> own_ipv4();

}  // namespace upnp_renderer::ssdp
