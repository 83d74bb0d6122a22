#pragma once

// The settings of the firewall on this computer, where a firewall tool with a window of
// its own is installed: firewalld's (firewall-config), ufw's (gufw) or KDE's firewall
// module. Players on this computer find Tessaline by its SSDP announcements, which such
// a firewall may drop; without one of these tools there is nothing to open.

#include <optional>

#include <QString>
#include <QStringList>

namespace tray_app {

struct FirewallSettings {
    QString program;  // as found on PATH
    QStringList arguments;

    // The first of the known tools that is installed; none without any.
    static std::optional<FirewallSettings> find();
    // Starts the tool on its own; false when it can't be started.
    bool open() const;
};

}  // namespace tray_app
