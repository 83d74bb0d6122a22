#pragma once

// A player's search for the renderer, by GUPnP's own SSDP tool: the description URL that
// gssdp-discover heard from the renderer of this device identifier, when it answered.

#include <chrono>
#include <optional>
#include <string>

#include <util/testing/process.hpp>

namespace upnp_renderer::testing {

inline std::optional<std::string> discover(const std::string& udn, int attempts = 10) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        util::testing::Process search({"gssdp-discover", "-i", "lo", "-n", "2", "-t", "urn:schemas-upnp-org:device:MediaRenderer:1"});
        const auto output = search.rest(20s);
        search.wait();
        const auto usn = output.find("uuid:" + udn);
        if (usn == std::string::npos) continue;
        const std::string label = "Location: ";
        const auto at = output.find(label, usn);
        if (at == std::string::npos) continue;
        const auto start = at + label.size();
        return output.substr(start, output.find('\n', start) - start);
    }
    return std::nullopt;
}

}  // namespace upnp_renderer::testing
