#include <upnp_renderer/soap/escape.hpp>

#include <util/utf8.hpp>

namespace upnp_renderer::soap {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = util::utf8::first(text);
        if (!c.valid) {
            // Each byte that is not UTF-8 becomes a replacement character of its own.
            out += util::utf8::replacement_text;
            text.remove_prefix(1);
            continue;
        }
        const auto bytes = text.substr(0, c.length);
        text.remove_prefix(c.length);
        switch (c.code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            case '\t':
            case '\n': out += bytes; break;
            case 0xFFFE:
            case 0xFFFF: break;
            default:
                if (c.code >= 0x20) {
                    out += bytes;
                }
        }
    }
    return out;
}

}  // namespace upnp_renderer::soap
