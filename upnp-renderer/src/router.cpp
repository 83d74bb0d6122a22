/*
 * Chooses the response for a request from its method and target. The handler first cuts the target
 * into a name and a rest, then requires a numeric Host on methods other than GET, and then looks
 * the name up as a service. Descriptions are answered directly, while control and subscription
 * requests are passed on. The small response builders leave the payload headers to the code that
 * sends the response.
 */
#include <upnp_renderer/server.hpp>

#include <boost/asio/ip/address.hpp>
#include <upnp_renderer/description.hpp>

namespace upnp_renderer::server {

namespace {

// "a.b.c.d:port" or "[v6]:port", as a socket address is written.
bool is_socket_address(std::string_view text) {
    // The last colon is the port's, so those inside "[::1]:80" stay with the host.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto port = text.substr(colon + 1);
    // Five digits at most keep the sum below from overflowing; 99999 still gets that far and fails
    // the range check.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    const auto host = text.substr(0, colon);
    boost::system::error_code ec;
    if (host.starts_with('[')) {
        if (host.size() < 2 || !host.ends_with(']')) return false;
        const auto inner = host.substr(1, host.size() - 2);
        // make_address_v6 would accept a zone index, so it is ruled out first.
        if (inner.find('%') != std::string_view::npos) return false;
        boost::asio::ip::make_address_v6(std::string(inner), ec);
        return !ec;
    }
    boost::asio::ip::make_address_v4(std::string(host), ec);
    return !ec;
}

// Views into the request target, which must outlive them.
struct Path {
    std::string_view head;
    std::string_view rest;
};

// The path of the request target without its query; an absolute-form target
// ("http://host/path") has the path after its authority.
std::string_view path_of(std::string_view target) {
    // The query goes first, so a "://" inside it can't be taken for the target's own scheme.
    std::string_view path = target.substr(0, target.find('?'));
    if (const auto scheme = path.find("://"); !path.starts_with('/') && scheme != std::string_view::npos) {
        const auto start = path.find('/', scheme + 3);
        return start == std::string_view::npos ? std::string_view("/") : path.substr(start);
    }
    return path;
}

Path split(std::string_view target) {
    std::string_view path = path_of(target);
    while (path.starts_with('/')) path.remove_prefix(1);
    // "/device.xml" gives "device" and "xml". Only the first separator cuts, so "/device.xml/x"
    // has the rest "xml/x", which matches no route.
    const auto cut = path.find_first_of("./");
    if (cut == std::string_view::npos) return {path, {}};
    return {path.substr(0, cut), path.substr(cut + 1)};
}

Response not_allowed() {
    Response response = empty(http::status::method_not_allowed);
    response.set(http::field::allow, "GET, POST");
    return response;
}

Response unsubscribe(const Renderer& renderer, const http::fields& fields) {
    const auto sid = header(fields, "SID");
    // The order matters: the SID and the subscriptions pointer are tested before either is
    // dereferenced. Whichever test fails, the answer is 412.
    if (!sid || !renderer.subscriptions || !renderer.subscriptions->remove(*sid)) {
        return empty(http::status::precondition_failed);
    }
    return empty(http::status::ok);
}

}  // namespace

Response xml(http::status status, std::string body) {
    // 11 is Beast's number for HTTP/1.1.
    Response response(status, 11);
    response.set(http::field::content_type, R"(text/xml; charset="utf-8")");
    response.body() = std::move(body);
    return response;
}

Response empty(http::status status) { return Response(status, 11); }

// A value with a control or non-ASCII byte other than tab counts as absent, so callers handle both
// cases alike. The result is a copy and may outlive the fields.
std::optional<std::string> header(const http::fields& fields, std::string_view name) {
    const auto found = fields.find(name);
    if (found == fields.end()) return std::nullopt;
    const auto value = found->value();
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
    }
    return std::string(value);
}

boost::asio::awaitable<Response> handle(std::shared_ptr<Renderer> renderer, Request& request) {
    const auto& head = request.head;
    const auto [name, rest] = split(head.target());
    const auto service = description::service_named(name);
    const auto method = head.method();

    // Refusals here leave the body unread. If the request has one, the connection then closes
    // after the response, since the unread bytes can't be followed by another request.
    if (method != http::verb::get) {
        const auto host = header(head, "Host");
        if (!host || !is_socket_address(*host)) co_return empty(http::status::forbidden);
    }

    if (!service) {
        // The device description belongs to no service, so it is matched by name here.
        if (method == http::verb::get && name == "device" && rest == "xml") {
            co_return xml(http::status::ok, description::device_xml(renderer->friendly_name, renderer->udn));
        }
        co_return empty(http::status::not_found);
    }
    if (rest == "xml") {
        if (method == http::verb::get) co_return xml(http::status::ok, description::scpd_xml(*service));
        co_return not_allowed();
    }
    if (rest == "control") {
        if (method == http::verb::post) co_return co_await control(renderer, *service, request);
        co_return not_allowed();
    }
    if (rest == "event") {
        if (method == http::verb::subscribe) {
            // Subscriptions may be null; subscribing then gets 503.
            if (!renderer->subscriptions) co_return empty(http::status::service_unavailable);
            co_return renderer->subscriptions->on_subscribe(*service, head);
        }
        if (method == http::verb::unsubscribe) co_return unsubscribe(*renderer, head);
        co_return not_allowed();
    }
    co_return empty(http::status::not_found);
}

}  // namespace upnp_renderer::server
