#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace upnp_renderer::soap {

// A control action as read from a SOAP body: the action element's local name and
// its argument elements in document order. Names may repeat; lookups take the first.
struct Action {
    std::string name;
    std::vector<std::pair<std::string, std::string>> args;

    // The value of the first argument named exactly `arg`, as received (untrimmed).
    std::optional<std::string_view> get(std::string_view arg) const;

    friend bool operator==(const Action&, const Action&) = default;
};

// `text` without the Unicode White_Space characters at both ends; argument
// values are compared only after this.
std::string_view trim(std::string_view text);

}  // namespace upnp_renderer::soap
