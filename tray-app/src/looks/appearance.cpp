/*
 * Maps each appearance choice to its raw word, its label for the user and the look it forces.
 */
#include "tray_app/looks/appearance.hpp"

namespace tray_app {

std::string_view rawValue(Appearance appearance) {
    switch (appearance) {
        case Appearance::mac: return "mac";
        case Appearance::light: return "light";
        case Appearance::dark: return "dark";
    }
    return {};
}

QString label(Appearance appearance) {
    switch (appearance) {
        case Appearance::mac: return QStringLiteral("Same as system");
        case Appearance::light: return QStringLiteral("Light");
        case Appearance::dark: return QStringLiteral("Dark");
    }
    return {};
}

// None means that no look is forced, which is how the choice to follow the system differs from
// light and dark; setLook() takes such a none as clearing the holder's own look.
std::optional<Look> look(Appearance appearance) {
    switch (appearance) {
        case Appearance::mac: return std::nullopt;
        case Appearance::light: return Look::light;
        case Appearance::dark: return Look::dark;
    }
    return std::nullopt;
}

}  // namespace tray_app
