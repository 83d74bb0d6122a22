/*
 * Picks the first installed firewall settings program from a fixed list, in the list's order, and
 * starts it detached, so that it can outlive the app. When none is found, the search gives
 * nullopt.
 */
#include "tray_app/desktop/firewall_settings.hpp"

#include <QProcess>
#include <QStandardPaths>

namespace tray_app {

namespace {

struct Tool {
    const char* program;
    QStringList arguments;
    // A module that the program opens is installed only when its desktop entry is.
    const char* entry;
};

const Tool tools[] = {
    {"firewall-config", {}, nullptr},
    {"gufw", {}, nullptr},
    {"systemsettings", {QStringLiteral("kcm_firewall")}, "kcm_firewall.desktop"},
};

}  // namespace

std::optional<FirewallSettings> FirewallSettings::find() {
    for (const Tool& tool : tools) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (program.isEmpty()) continue;
        // systemsettings can be installed without its firewall module, so finding the program is
        // not enough for it. A null entry skips this check.
        if (tool.entry != nullptr &&
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QString::fromLatin1(tool.entry)).isEmpty()) {
            continue;
        }
        return FirewallSettings{program, tool.arguments};
    }
    return std::nullopt;
}

bool FirewallSettings::open() const { return QProcess::startDetached(program, arguments); }

}  // namespace tray_app
