#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace upnp_renderer::events {

inline constexpr std::uint32_t default_timeout = 1800;  // also the longest granted
inline constexpr std::uint32_t shortest_timeout = 60;

// The seconds granted for a SUBSCRIBE's TIMEOUT header (none: absent): "Second-"
// and a decimal number (an optional "+" before it), clamped to 60..1800. Every
// other form, "infinite" included, gets the default.
std::uint32_t timeout_seconds(std::optional<std::string_view> header);

}  // namespace upnp_renderer::events
