#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::transport {

// "H:M:S" as a duration: hours and minutes unsigned 32-bit, seconds a
// non-negative finite decimal (fraction and exponent allowed) rounded to the
// nanosecond; none for anything else or when the sum overflows.
std::optional<Duration> parse_time(std::string_view text);

// Whole seconds as "H:MM:SS"; the hours may run past 99.
std::string format_time(std::uint64_t seconds);

}  // namespace upnp_renderer::transport
