#pragma once
// The helper's door to the app: the socket of the service, where each connection is checked
// against the peer requirement before anything of it is read. Each accepted connection gets
// the next PeerId; the run loop reads its messages and its end itself (server::SocketSource).
// Accepting and checking never wait for the run loop; requests wait in their connections
// while it is busy.

#include <expected>
#include <string_view>

#include "helper_link/socket/listener.hpp"
#include "helper_link/socket/path.hpp"

namespace helper::listener {

// Listens on the service's socket of that domain (the one systemd passed, or its own). In
// the system's domain the users with an active local session, as logind says, may use it
// too (besides root and the members of the socket's group). Each refused peer is logged
// once with its reason, a few lines a minute at most.
std::expected<helper_link::socket::Listener, helper_link::socket::LinkError> listen(
    std::string_view service, helper_link::socket::Domain domain, std::string_view requirement,
    helper_link::socket::PeerBounds bounds = {});

}  // namespace helper::listener
