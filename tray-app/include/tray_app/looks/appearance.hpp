#pragma once

// The user's choice of how the front end looks: the system's look, or always light or
// always dark. The raw values are what the preferences store.

#include <array>
#include <optional>
#include <string_view>

#include <QString>

#include "tray_app/looks/look.hpp"

namespace tray_app {

enum class Appearance { mac, light, dark };

// Every case in the order that a picker lists them.
inline constexpr std::array allAppearances{Appearance::mac, Appearance::light, Appearance::dark};

std::string_view rawValue(Appearance appearance);
QString label(Appearance appearance);
// The look that carries the choice out; none follows the system.
std::optional<Look> look(Appearance appearance);

}  // namespace tray_app
