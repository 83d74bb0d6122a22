#pragma once

// The front end's seven colours, each with a dark and a light value; a view resolves
// them for the look that it is drawn in (`lookOf`), never for the system's.

#include <cstdint>

#include <QColor>

#include "tray_app/looks/look.hpp"

namespace tray_app::Theme {

struct Colour {
    std::uint32_t dark;  // 0xRRGGBB
    std::uint32_t light;
    QColor in(Look look) const;
    bool operator==(const Colour&) const = default;
};

constexpr Colour dynamic(std::uint32_t dark, std::uint32_t light) { return {dark, light}; }

inline constexpr Colour background = dynamic(0x1F1F22, 0xFFFFFF);
inline constexpr Colour surface = dynamic(0x2B2B2F, 0xF3F3F5);
inline constexpr Colour line = dynamic(0x3A3A3F, 0xDFDFE3);
inline constexpr Colour text = dynamic(0xF2F2F4, 0x1C1C1F);
inline constexpr Colour secondary = dynamic(0xA6A6AD, 0x63636B);
inline constexpr Colour good = dynamic(0x4CC38A, 0x16794C);
inline constexpr Colour warning = dynamic(0xF0A35E, 0xA1540C);

}  // namespace tray_app::Theme
