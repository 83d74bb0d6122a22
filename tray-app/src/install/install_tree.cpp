/*
 * Works out where an installation's helper and unit files lie from the app's own path. The path
 * must end with the configured binary folder and app name; what precedes them is the prefix for
 * the other paths.
 */
#include "tray_app/install/install_tree.hpp"

#include <QDir>

namespace tray_app {

namespace {

// The install rules' folders, relative to the prefix; the units' may be absolute.
const QString bin = QStringLiteral(TESSALINE_INSTALL_BINDIR);
const QString libexec = QStringLiteral(TESSALINE_INSTALL_LIBEXECDIR);
const QString units = QStringLiteral(TESSALINE_INSTALL_UNITDIR);
const QString appName = QStringLiteral("tessaline");
const QString helperName = QStringLiteral("tessaline-helper");

}  // namespace

std::optional<InstallTree> InstallTree::around(const QString& app) {
    const QString tail = u'/' + bin + u'/' + appName;
    if (!app.startsWith(u'/') || !app.endsWith(tail)) return std::nullopt;
    // With "bin" as the binary folder, "/opt/x/bin/tessaline" leaves "/opt/x". An app in "/bin"
    // leaves an empty prefix, and the paths built on it still start with a slash.
    const QString prefix = app.chopped(tail.size());
    const QString unitFolder = (units.startsWith(u'/') ? units : prefix + u'/' + units) + u'/';
    return InstallTree{.app = app,
                       .helper = prefix + u'/' + libexec + u'/' + helperName,
                       .socketUnit = unitFolder + helperName + QStringLiteral(".socket"),
                       .serviceUnit = unitFolder + helperName + QStringLiteral(".service")};
}

}  // namespace tray_app
