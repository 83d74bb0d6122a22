/*
 * Looks up an action's arguments by exact name and trims Unicode white space from text.
 */
#include <upnp_renderer/soap/action.hpp>

#include <util/utf8.hpp>

namespace upnp_renderer::soap {

// The first of several equal names wins. An empty value is still found, unlike a missing argument.
std::optional<std::string_view> Action::get(std::string_view arg) const {
    for (const auto& [name, value] : args) {
        if (name == arg) {
            return value;
        }
    }
    return std::nullopt;
}

namespace {

namespace utf8 = util::utf8;

// A malformed sequence isn't white space, so trimming stops there.
bool is_white_space(const utf8::Char& c) { return c.valid && utf8::is_white_space(c.code); }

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
