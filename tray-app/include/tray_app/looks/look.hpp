#pragma once

// The two looks that the front end draws in. A window can be given a look of its own
// (the drawn screens force one); every other widget takes the application's, which the
// app sets from the user's appearance choice or the system's look.

#include <optional>

class QObject;
class QWidget;

namespace tray_app {

enum class Look { light, dark };

// The look of the nearest of the widget and its ancestors that has one, else the
// application's; light when neither was given one.
Look lookOf(const QWidget& widget);

// Gives a widget (and so everything inside it) or the application a look, or takes it
// away again with none; what is shown is redrawn.
void setLook(QObject& holder, std::optional<Look> look);

}  // namespace tray_app
