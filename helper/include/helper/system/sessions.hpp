#pragma once
// Who has an active local session, as logind says over the system bus: for each seat, the
// user of its active session when that session is local. That is whom the system's helper
// lets use the DAC, as logind's uaccess lets the user at the seat use its sound devices.

#include <memory>

#include "helper_link/socket/listener.hpp"

namespace helper::system {

// Asks logind at most once a second, each answer within half a second; without logind,
// nobody has a session.
std::shared_ptr<helper_link::socket::Sessions> local_sessions();

}  // namespace helper::system
