#pragma once

#include <expected>
#include <optional>

#include <upnp_renderer/soap/action.hpp>
#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::transport {

// What a control action asks of the session, judged against the status as it
// stood before the action: a command, none (the action only reads or changes
// nothing), or the error to answer with.
std::expected<std::optional<Command>, ActionError> command(const soap::Action& action,
                                                           const Status& before);

}  // namespace upnp_renderer::transport
