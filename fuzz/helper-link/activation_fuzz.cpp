// The environment systemd starts the helper in, as anything that starts it may set it:
// LISTEN_PID, LISTEN_FDS and the socket folders' variables (TESSALINE_SOCKET_DIR,
// XDG_RUNTIME_DIR) with any values, then the service's name. Only this process's own
// plain count of descriptors counts, and a socket path is the service's name in its
// folder, short enough for a socket address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/un.h>
#include <unistd.h>

#include "helper_link/socket/activation.hpp"
#include "helper_link/socket/path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace helper_link::socket;
    // Five values, separated by NUL bytes; a missing one is unset. The first byte says
    // whether LISTEN_PID is this process's own pid instead.
    if (size == 0) return 0;
    const bool own_pid = (data[0] & 1) != 0;
    std::vector<std::string> values;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (!rest.empty() && values.size() < 5) {
        const auto end = rest.find('\0');
        values.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const auto value = [&](std::size_t i) { return i < values.size() ? values[i].c_str() : nullptr; };
    const std::string pid = own_pid ? std::to_string(::getpid()) : value(0) ? value(0) : "";
    const char* listen_pid = own_pid || value(0) ? pid.c_str() : nullptr;

    if (const auto count = passed_fds(listen_pid, value(1), ::getpid())) {
        const bool digits = !pid.empty() && pid.size() < 19 && pid.find_first_not_of("0123456789") == std::string::npos;
        if (*count < 1 || *count > most_passed_fds || !digits || std::stoll(pid) != ::getpid()) __builtin_trap();
    }

    for (const auto [name, i] : {std::pair{"TESSALINE_SOCKET_DIR", 2}, std::pair{"XDG_RUNTIME_DIR", 3}}) {
        if (value(i) != nullptr) {
            ::setenv(name, value(i), 1);
        } else {
            ::unsetenv(name);
        }
    }
    const std::string service = value(4) ? value(4) : std::string(helper_service);
    for (const auto domain : {Domain::System, Domain::User}) {
        const auto path = socket_path(service, domain);
        if (!path) continue;
        const auto folder = socket_folder(domain);
        if (!folder || *path != *folder + "/" + service || path->size() >= sizeof(sockaddr_un{}.sun_path) ||
            service.find('/') != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
