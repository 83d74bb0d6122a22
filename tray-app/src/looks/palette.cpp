/*
 * Builds a Qt palette from the theme's colours for one look, so that standard widgets match it.
 */
#include "tray_app/looks/palette.hpp"

#include "tray_app/looks/theme.hpp"

namespace tray_app {

QPalette paletteOf(Look look) {
    const QColor background = Theme::background.in(look);
    const QColor surface = Theme::surface.in(look);
    const QColor text = Theme::text.in(look);
    const QColor secondary = Theme::secondary.in(look);
    // The order is Qt's: window text, button, light, dark, mid, text, bright text, base, window.
    QPalette palette(text, surface, Theme::line.in(look), Theme::line.in(look), secondary, text, text, background,
                     background);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::AlternateBase, surface);
    // The constructor gives all colour groups the same colours, so disabled text has to be dimmed
    // separately.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, secondary);
    }
    return palette;
}

}  // namespace tray_app
