#pragma once

#include <string_view>

#include "utf8.hpp"

namespace upnp_renderer::utf8 {

// Whether every byte of the text belongs to a well-formed UTF-8 character.
inline bool valid(std::string_view text) {
    while (!text.empty()) {
        const auto c = first(text);
        if (!c.valid) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

}  // namespace upnp_renderer::utf8
