/*
 * Lets GoogleTest show an ActionError as its code and quoted text.
 */
#pragma once

#include <ostream>

#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::transport {
inline void PrintTo(const ActionError& error, std::ostream* out) { *out << error.code << " \"" << error.text << '"'; }
}  // namespace upnp_renderer::transport
