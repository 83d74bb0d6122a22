#include "wire.hpp"

namespace helper_link::message::wire {
namespace {

// The length of the well-formed character at the start of `bytes`, or 0 when it
// is ill-formed; then `bad` is the length of its maximal ill-formed prefix (at
// least 1), so that one replacement character stands for it.
std::size_t character(std::span<const std::uint8_t> bytes, std::size_t& bad) {
    const std::uint8_t lead = bytes[0];
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return 0;
        const std::uint8_t next = bytes[i];
        if (next < low || next > high) return 0;
        low = 0x80;
        high = 0xBF;
        bad = i + 1;
    }
    return length;
}

}  // namespace

bool valid_utf8(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t length = character(bytes, bad);
        if (length == 0) return false;
        bytes = bytes.subspan(length);
    }
    return true;
}

std::string clean_text(std::string_view text, std::size_t limit) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string out;
    while (!rest.empty()) {
        std::size_t bad = 0;
        const std::size_t length = character(rest, bad);
        const std::string_view piece =
            length != 0 ? std::string_view(reinterpret_cast<const char*>(rest.data()), length) : "\xEF\xBF\xBD";
        if (out.size() + piece.size() > limit) break;
        out += piece;
        rest = rest.subspan(length != 0 ? length : bad);
    }
    return out;
}

}  // namespace helper_link::message::wire
