/*
 * Turns a TIMEOUT header into seconds within the permitted range, using the default for whatever
 * it cannot read, "Second-infinite" included.
 */
#include <upnp_renderer/events/timeout.hpp>

#include <algorithm>
#include <charconv>

namespace upnp_renderer::events {

std::uint32_t timeout_seconds(std::optional<std::string_view> header) {
    constexpr std::string_view prefix = "Second-";
    if (!header || !header->starts_with(prefix)) return default_timeout;
    std::string_view digits = header->substr(prefix.size());
    // `from_chars` accepts no plus sign.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return default_timeout;
    // 64 bits wide, so that 4294967297 is clamped rather than cut down to 1.
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc{} || end != digits.data() + digits.size()) return default_timeout;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(seconds, shortest_timeout, default_timeout));
}

}  // namespace upnp_renderer::events
