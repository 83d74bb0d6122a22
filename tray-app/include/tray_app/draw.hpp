#pragma once

// The draw mode: the front end's screens drawn to PNG images instead of running. Each
// member of a JSON object maps a screen name to a view in the core's view JSON; each
// view gives its panel, and a view that carries a check its check window too. Then come
// the settings window in three variants and the player setup guide in two; each screen
// once in the light look and once in the dark, as "<name>-light.png" and
// "<name>-dark.png" (the check window as "<name>_window-..."). The images are drawn at
// twice the views' size. Either every image is written, in place of any of the same
// name, or, at the first failure, none at all.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <QImage>
#include <QString>

#include "tray_app/looks/look.hpp"

class QWidget;

namespace tray_app {

struct DrawError {
    enum class Kind {
        read,    // the views file can't be read
        decode,  // it is not an object of views, or a view doesn't decode
        name,    // a member's name can't be a file name's stem
        image,   // an image could not be made
        write,   // an image could not be written into the folder
    };
    Kind kind;
    std::string detail;  // the file, member or image concerned, and the cause
    std::string text() const;
};

std::expected<void, DrawError> draw(const QString& viewsPath, const QString& folder);

// The paths of the views file and the folder when the arguments ask for the draw mode:
// exactly "--draw", a file and a folder after the program's own name.
std::optional<std::pair<QString, QString>> drawArguments(int argc, const char* const* argv);

// One view drawn whole on the theme's background in `look`, at twice its size.
QImage drawScreen(QWidget& view, Look look);

}  // namespace tray_app
