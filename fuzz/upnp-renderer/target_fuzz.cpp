#include "upnp_renderer/http/target.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Whatever a player hands over as a URL: parsing never fails hard, and an accepted target
// can only be plain origin form that leaves the request line alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const boost::asio::ip::address own[] = {boost::asio::ip::make_address("10.1.2.3")};
    const auto target = upnp_renderer::http::Target::parse(url, own);
    if (!target) return 0;
    const std::string& path = target->path_and_query;
    if (path.empty() || path.front() != '/') std::abort();
    for (char c : path)
        if (c <= 0x20 || c >= 0x7F) std::abort();
    if (target->host().empty()) std::abort();
    return 0;
}
