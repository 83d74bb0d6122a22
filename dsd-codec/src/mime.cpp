// The container named by an HTTP content type.

#include <charconv>
#include <optional>
#include <string>

#include "dsd_codec/decode.hpp"

namespace dsd_codec::decode {
namespace {

constexpr std::string_view space = " \t\r\n\f\v";

// The view returned points into the argument's text, so that text must outlive it. Blank or empty
// input gives an empty view; otherwise the search from the end can't fail, since a character to
// keep was already found.
std::string_view trim(std::string_view s) {
    auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// A decimal number filling the whole text, with an optional "+" (and "-" when
// signed); none when it has anything else or doesn't fit.
template <typename T>
std::optional<T> parse_number(std::string_view s) {
    // std::from_chars accepts a leading "-" for signed types but no "+", so the plus is removed by
    // hand. The sign check after it stops "+-5" from being read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    T value{};
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Comparing `end` rejects trailing text such as "44100x"; a value too large for T, such as
    // "300" for 8 bits, sets `error`.
    if (error != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Container> Container::from_mime(std::string_view content_type) {
    // Every view below points into this lower-cased copy, so it has to live until the return.
    std::string text(content_type);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view rest = text;
    auto semicolon = rest.find(';');
    std::string_view essence = trim(rest.substr(0, semicolon));

    if (essence == "audio/dsf" || essence == "audio/x-dsf") return dsf();
    if (essence == "audio/dff" || essence == "audio/x-dff") return dff();
    if (essence == "audio/wav" || essence == "audio/wave" || essence == "audio/x-wav") return wav();

    // For "audio/l24; rate=44100" the text after the prefix is "24". Only the 8-bit range is
    // checked here; RawReader tests the depth and rate when its first piece arrives.
    constexpr std::string_view raw_prefix = "audio/l";
    if (!essence.starts_with(raw_prefix)) return std::nullopt;
    std::string_view width = essence.substr(raw_prefix.size());
    auto bits = parse_number<std::uint8_t>(width);
    if (!bits || semicolon == std::string_view::npos) return std::nullopt;

    std::optional<std::string_view> rate_text;
    std::optional<std::int32_t> channels;
    rest.remove_prefix(semicolon + 1);
    // Parameters without "=" or with other names are skipped. When a name is repeated the last
    // value counts, but an unreadable channel count fails at once, whereas the rate is parsed only
    // after the loop.
    for (;;) {
        auto end = rest.find(';');
        std::string_view parameter = rest.substr(0, end);
        if (auto equals = parameter.find('='); equals != std::string_view::npos) {
            std::string_view name = trim(parameter.substr(0, equals));
            std::string_view value = trim(parameter.substr(equals + 1));
            if (name == "rate") {
                rate_text = value;
            } else if (name == "channels") {
                channels = parse_number<std::int32_t>(value);
                if (!channels) return std::nullopt;
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // A missing channel count is accepted as stereo, but a missing rate isn't accepted.
    if (channels && *channels != 2) return std::nullopt;
    if (!rate_text) return std::nullopt;
    auto rate = parse_number<std::uint32_t>(*rate_text);
    if (!rate) return std::nullopt;
    return raw(Format{*rate, true, *bits});
}

}  // namespace dsd_codec::decode
