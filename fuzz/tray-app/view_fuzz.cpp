// The view JSON reaches the front end from the core, and from any file given to the draw
// mode: any bytes must decode to a view or to a refusal that names what it found, never
// crash or throw; a view decodes the same on its own and inside a larger document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tray_app/model/panel_view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const auto decoded = tray_app::decodePanelView(json);
    if (!decoded && decoded.error().text().empty()) __builtin_trap();
    const auto document = nlohmann::ordered_json::parse(json, nullptr, false);
    if (document.is_discarded()) {
        if (decoded) __builtin_trap();
        return 0;
    }
    const auto again = tray_app::decodePanelViewValue(document);
    if (decoded.has_value() != again.has_value() || (decoded && *decoded != *again)) __builtin_trap();
    return 0;
}
