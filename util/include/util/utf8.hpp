#pragma once

// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing
// past U+10FFFF. Texts from outside (player requests, DAC names, link messages) are
// read with this one decoder.

#include <cstddef>
#include <string>
#include <string_view>

namespace util::utf8 {

inline constexpr char32_t replacement = 0xFFFD;
// U+FFFD encoded: what stands in for bytes that are not UTF-8.
inline constexpr std::string_view replacement_text = "\xEF\xBF\xBD";

// One character decoded from the front of a text.
struct Char {
    char32_t code = replacement;
    // The character's bytes; for an ill-formed start, those of its maximal ill-formed
    // subpart (at least one), which Unicode's practice replaces by one U+FFFD.
    std::size_t length = 1;
    bool valid = false;
};

// The character at the front of a non-empty text.
constexpr Char first(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t code = 0;
    // The range of the second byte; the lead's value narrows it where a wider one would
    // be overlong, a surrogate or beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) return {replacement, i, false};
        code = code << 6 | (byte(i) & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {code, length, true};
}

// The character at the end of a non-empty text; an ill-formed end is one byte long.
constexpr Char last(std::string_view text) noexcept {
    const std::size_t back = text.size() < 4 ? text.size() : 4;
    for (std::size_t n = 1; n <= back; ++n) {
        const auto c = first(text.substr(text.size() - n));
        if (c.valid && c.length == n) return c;
    }
    return {};
}

// Whether every byte of the text belongs to a well-formed character.
constexpr bool valid(std::string_view text) noexcept {
    while (!text.empty()) {
        const auto c = first(text);
        if (!c.valid) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

// Appends a code point of U+10FFFF or below, surrogates excluded.
inline void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t code) noexcept {
    switch (code) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return code >= 0x2000 && code <= 0x200A;
    }
}

}  // namespace util::utf8
