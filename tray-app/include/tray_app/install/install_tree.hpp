#pragma once

// Where the installed product's parts lie, found from the app's own executable: the
// install rules put the app, the helper and the helper's systemd units at fixed places
// under one prefix.

#include <optional>

#include <QString>

namespace tray_app {

struct InstallTree {
    QString app;          // <prefix>/bin/tessaline
    QString helper;       // <prefix>/libexec/tessaline-helper
    QString socketUnit;   // <prefix>/lib/systemd/system/tessaline-helper.socket
    QString serviceUnit;  // <prefix>/lib/systemd/system/tessaline-helper.service

    // The tree of an app at `app`, an absolute path; none when the app doesn't lie where
    // the install rules put it (a build folder, say).
    static std::optional<InstallTree> around(const QString& app);
};

}  // namespace tray_app
