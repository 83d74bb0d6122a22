/*
 * Picks a colour's value for the look and unpacks it: 0x123456 gives red 0x12, green 0x34, blue
 * 0x56.
 */
#include "tray_app/looks/theme.hpp"

namespace tray_app::Theme {

QColor Colour::in(Look look) const {
    const std::uint32_t value = look == Look::dark ? dark : light;
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

}  // namespace tray_app::Theme
