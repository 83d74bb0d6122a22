#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace helper_link::socket {

enum class Domain { System, User };

// The service's socket: /run/<name> for the system domain, $XDG_RUNTIME_DIR/<name> for the
// user's; TESSALINE_SOCKET_DIR, when set, moves both (tests). None for a name that can't be
// a file name or a path too long for a socket address.
std::optional<std::string> socket_path(std::string_view service, Domain domain);

}  // namespace helper_link::socket
