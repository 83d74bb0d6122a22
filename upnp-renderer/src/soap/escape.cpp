#include <upnp_renderer/soap/escape.hpp>

#include <util/utf8.hpp>

namespace upnp_renderer::soap {

namespace {

// Hands `put` the escaped text piece by piece: whole characters or their references.
template <class Put>
void escape_pieces(std::string_view text, Put&& put) {
    while (!text.empty()) {
        const auto c = util::utf8::first(text);
        if (!c.valid) {
            // Each byte that is not UTF-8 becomes a replacement character of its own.
            put(util::utf8::replacement_text);
            text.remove_prefix(1);
            continue;
        }
        const auto bytes = text.substr(0, c.length);
        text.remove_prefix(c.length);
        switch (c.code) {
            case '&': put("&amp;"); break;
            case '<': put("&lt;"); break;
            case '>': put("&gt;"); break;
            case '"': put("&quot;"); break;
            case '\'': put("&apos;"); break;
            case '\r': put("&#13;"); break;
            case '\t':
            case '\n': put(bytes); break;
            case 0xFFFE:
            case 0xFFFF: break;
            default:
                if (c.code >= 0x20) put(bytes);
        }
    }
}

// The same for the escaped text escaped once more: each piece is whole characters, so
// escaping the pieces one by one is escaping their concatenation.
template <class Put>
void escape_pieces_twice(std::string_view text, Put&& put) {
    escape_pieces(text, [&](std::string_view piece) { escape_pieces(piece, put); });
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_into(out, text);
    return out;
}

void escape_into(std::string& out, std::string_view text) {
    escape_pieces(text, [&](std::string_view piece) { out += piece; });
}

void escape_twice_into(std::string& out, std::string_view text) {
    escape_pieces_twice(text, [&](std::string_view piece) { out += piece; });
}

std::size_t escaped_size(std::string_view text) {
    std::size_t size = 0;
    escape_pieces(text, [&](std::string_view piece) { size += piece.size(); });
    return size;
}

std::size_t escaped_twice_size(std::string_view text) {
    std::size_t size = 0;
    escape_pieces_twice(text, [&](std::string_view piece) { size += piece.size(); });
    return size;
}

}  // namespace upnp_renderer::soap
