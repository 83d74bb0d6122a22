#include "tray_app/install/uninstall.hpp"

#include <memory>

namespace tray_app {

UninstallResult uninstallResult(const QStringList& kept) {
    const QString trash = QStringLiteral("You can now move the app to the Trash.");
    if (kept.isEmpty()) return {QStringLiteral("Tessaline is uninstalled"), trash};
    return {QStringLiteral("Not everything was removed"),
            QStringLiteral("macOS kept ") + kept.join(QStringLiteral(" and ")) +
                QStringLiteral(". Remove it in Login Items. ") + trash};
}

void uninstall(UninstallSteps steps) {
    if (!steps.confirm()) return;
    steps.closeCheck();
    const auto shared = std::make_shared<UninstallSteps>(std::move(steps));
    shared->stopCore([shared] {
        shared->removeHelper([shared](const std::expected<void, HelperError>& removed) {
            QStringList kept;
            if (!removed) kept << QStringLiteral("the background helper");
            if (shared->hasLoginItem() && !shared->removeLoginItem()) kept << QStringLiteral("the login item");
            shared->deleteSettings();
            shared->tell(uninstallResult(kept));
            shared->quit();
        });
    });
}

}  // namespace tray_app
