#pragma once

#include <optional>
#include <string>

namespace upnp_renderer::events {

// A new subscription identifier, "uuid:" and 32 lower-case hexadecimal digits,
// all of them from the kernel's random source, so that a SID cannot be guessed
// from earlier ones; none when the random source fails.
std::optional<std::string> new_sid();

}  // namespace upnp_renderer::events
