/*
 * Runs the uninstall steps in order and words the outcome. After the confirmation the core is
 * stopped, then the helper is removed, and only in that answer are the login item and settings
 * deleted, the result told and the app quit.
 */
#include "tray_app/install/uninstall.hpp"

#include <memory>

namespace tray_app {

UninstallResult uninstallResult(Kept kept) {
    const QString files = QStringLiteral("You can now delete the app's installed files.");
    if (!kept.helper && !kept.loginItem) return {QStringLiteral("Tessaline is uninstalled"), files};
    QString text;
    if (kept.helper) {
        text += QStringLiteral("The system kept the background helper. To turn it off, run "
                               "\"sudo systemctl disable --now tessaline-helper.socket\". ");
    }
    if (kept.loginItem) {
        text += QStringLiteral("The login item stayed. Delete tessaline.desktop from your autostart folder. ");
    }
    return {QStringLiteral("Not everything was removed"), text + files};
}

void uninstall(UninstallSteps steps) {
    if (!steps.confirm()) return;
    steps.closeCheck();
    // The callbacks may run after this function has returned, so they share ownership of the
    // steps.
    const auto shared = std::make_shared<UninstallSteps>(std::move(steps));
    shared->stopCore([shared] {
        shared->removeHelper([shared](const std::expected<void, HelperError>& removed) {
            // An absent login item doesn't count as kept, and its removal isn't tried.
            const Kept kept{.helper = !removed, .loginItem = shared->hasLoginItem() && !shared->removeLoginItem()};
            shared->deleteSettings();
            shared->tell(uninstallResult(kept));
            shared->quit();
        });
    });
}

}  // namespace tray_app
