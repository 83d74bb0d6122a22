#pragma once

#include <string>
#include <string_view>

#include <upnp_renderer/description.hpp>
#include <upnp_renderer/events/values.hpp>
#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::events {

// The property elements of a service's event: one LastChange property for
// AVTransport and RenderingControl (the event document escaped as a whole, so a
// value's markup arrives escaped twice), one property per variable for
// ConnectionManager. Every event carries all of the service's evented variables.
std::string properties(description::Service service, const Pairs& pairs);

// The GENA property-set document around property elements, on one line.
std::string property_set(std::string_view properties);

// The whole NOTIFY body of a service for a status copy.
std::string event_body(description::Service service, const transport::Status& status,
                       const transport::Backend& backend);

// The same for the session's status as it stands now.
std::string last_change(description::Service service, const transport::Backend& backend);

}  // namespace upnp_renderer::events
