/*
 * Builds the cleaned text piece by piece, a valid character or a replacement at a time.
 */
#include "wire.hpp"

#include "util/utf8.hpp"

namespace helper_link::message::wire {

std::string clean_text(std::string_view text, std::size_t limit) {
    std::string out;
    while (!text.empty()) {
        const auto c = util::utf8::first(text);
        // One replacement character for each maximal ill-formed subpart.
        const std::string_view piece = c.valid ? text.substr(0, c.length) : util::utf8::replacement_text;
        // Tested before appending: with a limit of 4, "abc" and a two-byte character give "abc".
        if (out.size() + piece.size() > limit) break;
        out += piece;
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace helper_link::message::wire
