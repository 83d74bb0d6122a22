#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace upnp_renderer::http {

// Where an outgoing request of the renderer goes: an address of this computer and the
// request target to send.
struct Target {
    boost::asio::ip::tcp::endpoint address;
    std::string path_and_query;  // origin form, never empty: "/" when the URL has none

    // Plain http to a literal IP address of this computer, or none: other schemes, user
    // information, host names (localhost too), foreign addresses, and every character that
    // could change the request line or the headers (space, controls, bytes outside ASCII)
    // are refused. The port defaults to 80; a fragment is dropped; a query without a path is
    // sent as "/?query".
    static std::optional<Target> parse(std::string_view url);

    // The same against a given list of own addresses instead of the system's.
    static std::optional<Target> parse(std::string_view url,
                                       std::span<const boost::asio::ip::address> own);

    // The Host header's value: "a.b.c.d:port" or "[address]:port", the port always written.
    std::string host() const;

    friend bool operator==(const Target&, const Target&) = default;
};

}  // namespace upnp_renderer::http
