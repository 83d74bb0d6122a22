// Player-supplied SOAP bodies through the action reader; whatever it reads must
// come back readable from our own answers.
#include <upnp_renderer/soap/envelope.hpp>
#include <upnp_renderer/soap/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

using namespace upnp_renderer;

namespace {

// The span borrows the string's storage; a temporary passed in lives until the full expression
// ends, so the parse still reads live bytes.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto action = soap::parse_action(std::span(data, size));
    if (!action) return 0;
    for (const auto& [name, value] : action->args) {
        // Markup in the value that got through unescaped could break the envelope or change the
        // name read back.
        const auto fault = soap::parse_action(bytes(soap::fault(402, value)));
        if (!fault || fault->name != "Fault") std::abort();
    }
    std::vector<std::pair<std::string_view, std::string>> values;
    // All values share one name, so the count must hold with duplicates: three arguments must come
    // back as three.
    for (const auto& [name, value] : action->args) values.emplace_back("Value", value);
    const auto answer = soap::parse_action(bytes(soap::response(description::Service::AVTransport, "Echo", values)));
    if (!answer || answer->name != "EchoResponse" || answer->args.size() != values.size()) std::abort();
    return 0;
}
