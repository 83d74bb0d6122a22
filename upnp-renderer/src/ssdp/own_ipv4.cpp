/*
 * Narrows own_addresses() to its IPv4 entries, in the same order and read afresh on every call.
 */
#include "upnp_renderer/ssdp/own_ipv4.hpp"

#include "upnp_renderer/address.hpp"

namespace upnp_renderer::ssdp {

std::vector<boost::asio::ip::address_v4> own_ipv4() {
    std::vector<boost::asio::ip::address_v4> v4;
    for (const boost::asio::ip::address& address : own_addresses())
        if (address.is_v4()) v4.push_back(address.to_v4());
    return v4;
}

}  // namespace upnp_renderer::ssdp
