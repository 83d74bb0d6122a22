#pragma once

#include <cstddef>
#include <string_view>

namespace upnp_renderer::utf8 {

// One character decoded from the front of a text. `length` is the number of
// bytes taken; an invalid sequence takes one byte and is marked not `valid`.
struct Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

inline Char first(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;  // below this the sequence is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {code, length, true};
}

// The last character of a non-empty text, decoded; an invalid end takes one byte.
inline Char last(std::string_view text) {
    const std::size_t back = text.size() < 4 ? text.size() : 4;
    for (std::size_t n = 1; n <= back; ++n) {
        const auto c = first(text.substr(text.size() - n));
        if (c.valid && c.length == n) {
            return c;
        }
    }
    return {};
}

}  // namespace upnp_renderer::utf8
