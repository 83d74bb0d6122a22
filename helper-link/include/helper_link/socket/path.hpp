#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace helper_link::socket {

enum class Domain { System, User };

// The helper's service: the name of its socket in the product's folder.
inline constexpr std::string_view helper_service = "helper.sock";

// The folder of the product's sockets: /run/tessaline for the system domain (where
// systemd's socket unit makes it), $XDG_RUNTIME_DIR/tessaline for the user's;
// TESSALINE_SOCKET_DIR, when set, stands for both (tests). None without a runtime folder.
std::optional<std::string> socket_folder(Domain domain);

// The service's socket in that folder. None for a name that can't be a file name or a
// path too long for a socket address.
std::optional<std::string> socket_path(std::string_view service, Domain domain);

}  // namespace helper_link::socket
