#pragma once

// The questions and alerts that the app puts to the user, each of which waits for an
// answer; `modal` gives the real ones.

#include <functional>
#include <optional>

#include <QString>

#include "tray_app/install/uninstall.hpp"

namespace tray_app {

struct Dialogs {
    // "Install Tessaline where only root can change it", with its one button "Quit".
    std::function<void()> moveToApplications;
    // "Uninstall Tessaline?": true for "Uninstall".
    std::function<bool()> confirmUninstall;
    std::function<void(const UninstallResult&)> uninstalled;
    // Where to save the report, proposed under `name`; none when the user cancels.
    std::function<std::optional<QString>(const QString& name)> reportPath;
    std::function<void(const QString& error)> saveFailed;

    static Dialogs modal();
};

}  // namespace tray_app
