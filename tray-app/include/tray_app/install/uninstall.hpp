#pragma once

// Undoing everything the app has set up, once the user has confirmed it, in this order:
// the core stops (so the helper gives the DAC back), the helper's registration goes, then
// the login item, then the app's settings; the user is told what was removed and the app
// quits. A part that can't be removed is named in the result, with how to remove it by
// hand, and the rest still goes. Deleting the installed files is left to the user.

#include <functional>

#include <QString>

#include "tray_app/install/helper.hpp"

namespace tray_app {

struct UninstallResult {
    QString message;
    QString text;
    bool operator==(const UninstallResult&) const = default;
};

// What the uninstaller does each step with.
struct UninstallSteps {
    std::function<bool()> confirm;  // asks the user; true to go on
    std::function<void()> closeCheck;  // closes the check window, which ends a running check
    std::function<void(std::function<void()> stopped)> stopCore;
    std::function<void(HelperDone done)> removeHelper;
    std::function<bool()> hasLoginItem;
    std::function<bool()> removeLoginItem;  // true when it is gone
    std::function<void()> deleteSettings;
    std::function<void(const UninstallResult&)> tell;
    std::function<void()> quit;
};

inline const QString uninstallQuestion = QStringLiteral("Uninstall Tessaline?");
inline const QString uninstallExplanation = QStringLiteral(
    "This gives your DAC back to the system, turns off the background helper, removes the login item, and deletes "
    "the app's settings.");

// What could not be removed.
struct Kept {
    bool helper = false;
    bool loginItem = false;
};

UninstallResult uninstallResult(Kept kept);

// Runs the steps; returns as soon as the core is asked to stop, and goes on as each step ends.
void uninstall(UninstallSteps steps);

}  // namespace tray_app
