#include "helper_link/socket/path.hpp"

#include <cstdlib>

#include <sys/un.h>

namespace helper_link::socket {

std::optional<std::string> socket_path(std::string_view service, Domain domain) {
    if (service.empty() || service == "." || service == ".." ||
        service.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string folder;
    if (const char* moved = std::getenv("TESSALINE_SOCKET_DIR"); moved != nullptr && *moved != 0) {
        folder = moved;
    } else if (domain == Domain::System) {
        folder = "/run";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        folder = runtime;
    } else {
        return std::nullopt;
    }
    std::string path = folder + "/" + std::string(service);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return path;
}

}  // namespace helper_link::socket
