#pragma once

// The DAC report as the user saves it: its first lines name the app and this system, its
// proposed file name the DAC, and it is written whole or not at all.

#include <expected>

#include <QString>

namespace tray_app {

// "Tessaline 0.1.0", a line break and the system's name and version; "?" for a version
// that is not known.
QString reportHeader(const QString& appVersion, const QString& system);
// This system's name and version, as its release file gives them.
QString systemName();

// "Tessaline report " and the DAC's name, with every "/" and ":" made "-" and control
// characters left out, then ".txt".
QString reportFileName(const QString& dac);

// Writes the text as UTF-8 in place of the file, atomically; the failure's text otherwise.
std::expected<void, QString> writeReport(const QString& path, const QString& text);

}  // namespace tray_app
