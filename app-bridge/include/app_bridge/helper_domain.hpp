#pragma once

// Which helper the core talks to: the system domain's, which runs as root and which the
// app registers with systemd, or, with TESSALINE_HELPER_DOMAIN=user, one in the user's own
// domain (a helper started by hand, on the simulated DAC), which nobody registers. Read by
// the core and by the app, so that both follow the same setting.

#include <cstdlib>
#include <string_view>

namespace app_bridge {

inline bool uses_user_helper() {
    const char* domain = std::getenv("TESSALINE_HELPER_DOMAIN");
    return domain != nullptr && std::string_view(domain) == "user";
}

}  // namespace app_bridge
