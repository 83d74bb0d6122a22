#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <upnp_renderer/description.hpp>

namespace upnp_renderer::soap {

// The answer to `action` on `service`: one element per out argument, in the
// order given, each value escaped (names are ours and go in as they are).
std::string response(description::Service service, std::string_view action,
                     std::span<const std::pair<std::string_view, std::string>> arguments);

// A SOAP fault carrying a UPnP error code and its description.
std::string fault(std::uint16_t code, std::string_view text);

}  // namespace upnp_renderer::soap
