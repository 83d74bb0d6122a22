#pragma once

#include <string>
#include <utility>
#include <vector>

#include <upnp_renderer/description.hpp>
#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::events {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The evented state variables of a service and their values (unescaped), in
// event order, for a status copy.
Pairs event_values(description::Service service, const transport::Status& status,
                   const transport::Backend& backend);

// The same for the session's status as it stands now.
Pairs event_values(description::Service service, const transport::Backend& backend);

}  // namespace upnp_renderer::events
