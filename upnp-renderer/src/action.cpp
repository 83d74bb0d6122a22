/*
 * Finds an action's argument by name and strips white space from the ends of a text, working on
 * whole UTF-8 characters.
 */
#include <upnp_renderer/soap/action.hpp>

#include "utf8.hpp"

namespace upnp_renderer::soap {

std::optional<std::string_view> Action::get(std::string_view arg) const {
    for (const auto& [name, value] : args) {
        if (name == arg) {
            // The view points into this action's args, so it must not outlive the action or a
            // change to them.
            return value;
        }
    }
    return std::nullopt;
}

namespace {

// The Unicode White_Space property.
bool is_white_space(const utf8::Char& c) {
    // Malformed bytes are never white space, so trimming stops at them and leaves them in place.
    if (!c.valid) {
        return false;
    }
    switch (c.code) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // U+2000 to U+200A are spaces of various widths; U+200B, just past the range, is kept.
            return c.code >= 0x2000 && c.code <= 0x200A;
    }
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const auto c = utf8::first(text);
        if (!is_white_space(c)) {
            break;
        }
        text.remove_prefix(c.length);
    }
    while (!text.empty()) {
        const auto c = utf8::last(text);
        if (!is_white_space(c)) {
            break;
        }
        text.remove_suffix(c.length);
    }
    return text;
}

}  // namespace upnp_renderer::soap
