#pragma once

// The look's colours as a Qt palette, for what Qt draws itself rather than the front end's
// own views: the alerts and the file dialog, which then follow the chosen appearance too.

#include <QPalette>

#include "tray_app/looks/look.hpp"

namespace tray_app {

QPalette paletteOf(Look look);

}  // namespace tray_app
