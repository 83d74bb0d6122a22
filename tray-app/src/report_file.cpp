/*
 * Composes a report's header and file name, and writes its text to disk as UTF-8.
 */
#include "tray_app/report_file.hpp"

#include <QSaveFile>
#include <QSysInfo>

namespace tray_app {

QString reportHeader(const QString& appVersion, const QString& system) {
    return QStringLiteral("Tessaline ") + (appVersion.isEmpty() ? QStringLiteral("?") : appVersion) + u'\n' + system;
}

QString systemName() { return QSysInfo::prettyProductName(); }

QString reportFileName(const QString& dac) {
    QString name = QStringLiteral("Tessaline report ");
    for (const QChar c : dac) {
        if (c.category() == QChar::Other_Control) continue;
        // "USB/DAC:2" becomes "USB-DAC-2", as a slash would otherwise name a folder.
        name += c == u'/' || c == u':' ? QChar(u'-') : c;
    }
    return name + QStringLiteral(".txt");
}

std::expected<void, QString> writeReport(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(file.errorString());
    const QByteArray bytes = text.toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves an earlier report intact.
    if (file.write(bytes) != bytes.size() || !file.commit()) return std::unexpected(file.errorString());
    return {};
}

}  // namespace tray_app
