#include "helper_link/socket/path.hpp"

#include <cstdlib>

#include <sys/un.h>

namespace helper_link::socket {

namespace {

constexpr std::string_view product_folder = "/tessaline";

}  // namespace

std::optional<std::string> socket_folder(Domain domain) {
    if (const char* moved = std::getenv("TESSALINE_SOCKET_DIR"); moved != nullptr && *moved != 0) return moved;
    if (domain == Domain::System) return "/run" + std::string(product_folder);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        return runtime + std::string(product_folder);
    }
    return std::nullopt;
}

std::optional<std::string> socket_path(std::string_view service, Domain domain) {
    if (service.empty() || service == "." || service == ".." ||
        service.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    auto folder = socket_folder(domain);
    if (!folder) return std::nullopt;
    std::string path = *folder + "/" + std::string(service);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return path;
}

}  // namespace helper_link::socket
