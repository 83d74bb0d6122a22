/*
 * Manages the app's autostart entry, a desktop file in the user's configuration folder. The file
 * itself is the only state: status() reads it afresh each time, enable() replaces it whole and
 * remove() deletes it. The Exec line passes through two layers of encoding, first argument quoting
 * and then the key file's escapes, and a reader undoes them in the opposite order.
 */
#include "tray_app/desktop/login_item.hpp"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tray_app {

namespace {

const QString entryName = QStringLiteral("autostart/tessaline.desktop");
const QString desktopGroup = QStringLiteral("[Desktop Entry]");

// The characters that make the desktop split or interpret an argument that is not quoted.
bool isReserved(QChar c) {
    return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// One argument: "%" doubled everywhere, since field codes are expanded after unquoting;
// inside quotes, '"', '`', '$' and '\' escaped with a backslash.
QString quoted(const QString& argument) {
    // An empty argument needs quotes too, or it would vanish between the spaces. The path /opt/a
    // b/50% becomes "/opt/a b/50%%", while /opt/app stays as it is.
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    QString out;
    if (needsQuotes) out += u'"';
    for (const QChar c : argument) {
        if (c == u'%') {
            out += QStringLiteral("%%");
        } else if (needsQuotes && QStringView(u"\"`$\\").contains(c)) {
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    if (needsQuotes) out += u'"';
    return out;
}

// The key file's escapes of a string value, which a reader undoes before the quoting.
QString escapedValue(const QString& value) {
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
            // A backslash added by the quoting is doubled again here: one backslash in an argument
            // is two after quoting and four in the file.
            case u'\\': out += QStringLiteral("\\\\"); break;
            case u'\n': out += QStringLiteral("\\n"); break;
            case u'\t': out += QStringLiteral("\\t"); break;
            case u'\r': out += QStringLiteral("\\r"); break;
            default: out += c;
        }
    }
    return out;
}

// Whether the entry's own group says Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false
// (spaces around "=" are allowed).
bool isHidden(const QString& contents) {
    bool inEntry = false;
    for (const QString& raw : contents.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            // A new group header ends the entry's group, so that keys of other groups, such as
            // those of desktop actions, don't count.
            inEntry = line == desktopGroup;
            continue;
        }
        if (!inEntry || line.startsWith(u'#')) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return true;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")) return true;
    }
    return false;
}

}  // namespace

std::string LoginItemError::text() const {
    switch (kind) {
        case Kind::folder: return "the autostart folder could not be made";
        case Kind::write: return "the autostart entry could not be written";
        case Kind::remove: return "the autostart entry could not be removed";
    }
    return {};
}

LoginItem::LoginItem(QString entryPath, QString executable)
    : entryPath_(std::move(entryPath)), executable_(std::move(executable)) {}

LoginItem LoginItem::ofThisApp() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return LoginItem(QDir(config).filePath(entryName), QCoreApplication::applicationFilePath());
}

LoginItem::Status LoginItem::status() const {
    QFile entry(entryPath_);
    if (!entry.exists()) return Status::absent;
    // An entry that exists but can't be read is not reported as enabled.
    if (!entry.open(QIODevice::ReadOnly)) return Status::hidden;
    return isHidden(QString::fromUtf8(entry.readAll())) ? Status::hidden : Status::enabled;
}

std::expected<void, LoginItemError> LoginItem::enable() const {
    if (!QDir().mkpath(QFileInfo(entryPath_).path())) return std::unexpected(LoginItemError{LoginItemError::Kind::folder});
    // The new contents carry neither of the keys that isHidden() looks for, so enabling also
    // brings back an entry that was hidden.
    const QString contents = desktopGroup + QStringLiteral("\nType=Application\nName=Tessaline\nExec=") +
                             execValue({executable_}) + u'\n';
    // QSaveFile writes to a temporary file that takes the entry's name only in commit(). If a step
    // fails, the previous entry stays as it was.
    QSaveFile entry(entryPath_);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(contents.toUtf8()) < 0 || !entry.commit()) {
        return std::unexpected(LoginItemError{LoginItemError::Kind::write});
    }
    return {};
}

std::expected<void, LoginItemError> LoginItem::remove() const {
    QFile entry(entryPath_);
    // Removing an entry that isn't there counts as success, so the call can be repeated.
    if (!entry.exists()) return {};
    if (!entry.remove()) return std::unexpected(LoginItemError{LoginItemError::Kind::remove});
    return {};
}

// Quoting comes before joining, so that the only bare spaces are those between arguments. The
// escapes come last, over the whole line, because the key file's reader sees it as one string.
QString execValue(const QStringList& command) {
    QStringList arguments;
    for (const QString& argument : command) arguments << quoted(argument);
    return escapedValue(arguments.join(u' '));
}

}  // namespace tray_app
