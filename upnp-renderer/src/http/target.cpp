/*
 * Turns an absolute "http" URL into an endpoint plus the path and query to request there, and
 * writes an endpoint back as host text. Both parse overloads go through parse_with, which splits
 * the URL, reads the authority as a numeric address and port, and then asks the overload's
 * predicate whether that address is accepted. Names are not resolved. A failure at any step gives
 * nullopt, so the caller can't tell which one it was.
 */
#include "upnp_renderer/http/target.hpp"

#include "upnp_renderer/address.hpp"

#include <charconv>
#include <cstdint>
#include <functional>

namespace upnp_renderer::http {

namespace ip = boost::asio::ip;

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Visible ASCII: what may stand in a request target without changing the request line.
bool is_visible(char c) { return c > 0x20 && c < 0x7F; }

// Folds ASCII letters only, so the result doesn't depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Views into the URL given to split, valid only as long as that text is.
struct Parts {
    std::string_view scheme, authority, path, query;
    bool has_query = false;
};

// An absolute URI split into its parts: scheme ":" "//" authority path ["?" query]
// ["#" fragment].
std::optional<Parts> split(std::string_view url) {
    Parts parts;
    const std::size_t colon = url.find(':');
    // A colon was found by the time url[0] is read, so the URL isn't empty there.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    parts.scheme = url.substr(0, colon);
    for (char c : parts.scheme)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // Runs before the fragment is cut off, so a space or control character after '#' refuses the
    // URL too.
    for (char c : rest)
        if (!is_visible(c)) return std::nullopt;
    rest = rest.substr(0, rest.find('#'));
    const std::size_t authority_end = rest.find_first_of("/?");
    parts.authority = rest.substr(0, authority_end);
    // substr throws when its start is past the end, so a URL that stops after its authority needs
    // its own case.
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    const std::size_t question = rest.find('?');
    parts.path = rest.substr(0, question);
    if (question != std::string_view::npos) {
        // Kept apart from the query text so that "/a?" doesn't lose its question mark and become
        // "/a".
        parts.has_query = true;
        parts.query = rest.substr(question + 1);
    }
    return parts;
}

// An empty port (a bare ":") means the default, as for URIs in general.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return 80;
    std::uint16_t port = 0;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Digits alone don't make a port: 65536 doesn't fit 16 bits, and from_chars reports that as an
    // error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

// The authority's host as an address literal and its port; user information is refused.
std::optional<ip::tcp::endpoint> parse_authority(std::string_view authority) {
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host, port;
    if (authority.front() == '[') {
        const std::size_t close = authority.rfind(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        // Without brackets the first colon ends the host, so a bare "::1" leaves an empty host,
        // which make_address refuses.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    // Only what address literals are made of: no zone index, no names.
    for (char c : host)
        if (!is_digit(c) && c != '.' && c != ':' && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    boost::system::error_code error;
    const ip::address address = ip::make_address(std::string(host), error);
    if (error) return std::nullopt;
    const auto number = parse_port(port);
    if (!number) return std::nullopt;
    return ip::tcp::endpoint(address, *number);
}

std::optional<Target> parse_with(std::string_view url,
                                 const std::function<bool(const ip::address&)>& is_own) {
    const auto parts = split(url);
    if (!parts || !equal_ignoring_case(parts->scheme, "http")) return std::nullopt;
    const auto endpoint = parse_authority(parts->authority);
    if (!endpoint || !is_own(endpoint->address())) return std::nullopt;
    Target target{*endpoint, std::string(parts->path.empty() ? "/" : parts->path)};
    if (parts->has_query) {
        target.path_and_query += '?';
        target.path_and_query += parts->query;
    }
    return target;
}

}  // namespace

std::optional<Target> Target::parse(std::string_view url) {
    return parse_with(url, [](const ip::address& address) { return is_this_computer(address); });
}

// The lambda copies the span, not its addresses; that is enough because it is called only before
// parse returns.
std::optional<Target> Target::parse(std::string_view url, std::span<const ip::address> own) {
    return parse_with(url, [own](const ip::address& address) { return is_among(address, own); });
}

std::string Target::host() const {
    const ip::address ip = address.address();
    const std::string port = std::to_string(address.port());
    // Brackets keep the address's own colons apart from the port's, as in "[::1]:8080". The port
    // is written even when it is 80.
    if (ip.is_v6()) return "[" + ip.to_string() + "]:" + port;
    return ip.to_string() + ":" + port;
}

}  // namespace upnp_renderer::http
