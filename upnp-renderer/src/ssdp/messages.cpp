/*
 * Writes and recognises the SSDP datagrams of this renderer, without any socket of its own.
 * targets() lists what is advertised, and both notify() and answers() pair each target with its
 * usn(). Incoming datagrams go through answers(), which replies to searches, and is_echo(), which
 * spots the renderer's own announcement coming back. The functions keep no state between calls.
 */
#include <upnp_renderer/ssdp/messages.hpp>

#include <algorithm>

#include <upnp_renderer/description.hpp>
#include <upnp_renderer/soap/action.hpp>
#include <util/utf8.hpp>

namespace upnp_renderer::ssdp {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value of the first "ST:" line, the name in any letter case and directly
// followed by the colon.
std::optional<std::string_view> search_target(std::string_view text) {
    // A last line without a line feed is still read: `end` is npos, so `line` takes all the rest
    // and `text` becomes empty, ending the loop.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 3 && line.find(':') == 2 && (line[0] == 'S' || line[0] == 's') &&
            (line[1] == 'T' || line[1] == 't')) {
            // The result is a view into the datagram, so it lives no longer than the receive
            // buffer's content.
            return soap::trim(line.substr(3));
        }
    }
    return std::nullopt;
}

bool is_own(const boost::asio::ip::address& sender, std::span<const boost::asio::ip::address> own) {
    return std::ranges::find(own, sender) != own.end();
}

}  // namespace

std::vector<std::string> targets(std::string_view udn) {
    std::vector<std::string> out{"upnp:rootdevice", "uuid:" + std::string(udn), std::string(description::device_type)};
    for (const auto service : description::services) out.push_back(description::service_type(service));
    return out;
}

// With udn "abc", target "uuid:abc" gives "uuid:abc" alone, while "upnp:rootdevice" gives
// "uuid:abc::upnp:rootdevice".
std::string usn(std::string_view udn, std::string_view target) {
    std::string own = "uuid:" + std::string(udn);
    if (target == own) return own;
    return own + "::" + std::string(target);
}

std::string server_text(std::string_view system, std::string_view release) {
    std::string out(system);
    out += '/';
    out += release;
    out += " UPnP/1.0 Tessaline/1.0";
    return out;
}

std::string notify(std::string_view sub_type, const boost::asio::ip::address_v4& address, std::uint16_t http_port,
                   std::string_view target, std::string_view udn, std::string_view server) {
    std::string out = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://";
    out += address.to_string();
    out += ':';
    out += std::to_string(http_port);
    out += "/device.xml\r\nNT: ";
    out += target;
    out += "\r\nNTS: ssdp:";
    out += sub_type;
    out += "\r\nSERVER: ";
    out += server;
    out += "\r\nUSN: ";
    out += usn(udn, target);
    out += "\r\n\r\n";
    return out;
}

std::vector<std::string> answers(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& sender,
                                 std::span<const boost::asio::ip::address> own, std::string_view udn,
                                 std::uint16_t http_port, std::string_view server) {
    const auto text = as_text(datagram);
    if (text.size() < 11 || !text.starts_with("M-SEARCH * ") || !util::utf8::valid(text)) return {};
    // Searches from other computers get no answer. The check also lets the sender's address stand
    // in LOCATION below, since it is one of this computer's own.
    if (!is_own(sender.address(), own)) return {};
    const auto st = search_target(text);
    if (!st) return {};
    std::vector<std::string> out;
    for (const auto& target : targets(udn)) {
        // "ssdp:all" yields one answer per target; otherwise the comparison is exact and
        // case-sensitive, so an unknown target yields an empty list.
        if (*st != "ssdp:all" && *st != target) continue;
        std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://";
        // The socket is IPv4, but keep the URL form right should a v6 sender appear.
        answer += sender.address().is_v6() ? "[" + sender.address().to_string() + "]" : sender.address().to_string();
        answer += ':';
        answer += std::to_string(http_port);
        answer += "/device.xml\r\nSERVER: ";
        answer += server;
        answer += "\r\nST: ";
        answer += target;
        answer += "\r\nUSN: ";
        answer += usn(udn, target);
        answer += "\r\n\r\n";
        out.push_back(std::move(answer));
    }
    return out;
}

bool is_echo(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& sender,
             std::string_view udn) {
    const auto address = sender.address();
    // A datagram from loopback says nothing about whether the other interfaces carry
    // announcements.
    if (address.is_loopback()) return false;
    const auto text = as_text(datagram);
    if (text.size() < 9 || !text.starts_with("NOTIFY * ") || !util::utf8::valid(text)) return false;
    // Matches only the announcement whose target is the bare uuid, as the other USN values
    // continue with "::". The text must stay in step with the header spelling in notify() and the
    // form made by usn().
    return text.find("\r\nUSN: uuid:" + std::string(udn) + "\r\n") != std::string_view::npos;
}

}  // namespace upnp_renderer::ssdp
