#pragma once

// The app's own login item: an XDG autostart entry in the user's config folder, which
// the desktop reads at login to start the app. The entry is ours by its file name; it is
// in force while it is there and the desktop has not been told to hide it.

#include <expected>
#include <string>

#include <QString>
#include <QStringList>

namespace tray_app {

struct LoginItemError {
    enum class Kind {
        folder,  // the autostart folder could not be made
        write,   // the entry could not be written
        remove,  // the entry could not be removed
    };
    Kind kind;
    std::string text() const;
};

class LoginItem {
public:
    enum class Status {
        absent,   // no entry
        hidden,   // an entry that the desktop will not start (hidden, or not readable)
        enabled,  // the app starts at login
    };

    LoginItem(QString entryPath, QString executable);
    // The entry of this app, under $XDG_CONFIG_HOME (~/.config when unset), starting the
    // running program.
    static LoginItem ofThisApp();

    Status status() const;
    // Writes the entry whole, in place of any that was there.
    std::expected<void, LoginItemError> enable() const;
    // Removes the entry; none there is no failure.
    std::expected<void, LoginItemError> remove() const;

    const QString& entryPath() const { return entryPath_; }

private:
    QString entryPath_;
    QString executable_;
};

// A command line as the value of a desktop entry's Exec key: each argument quoted when it
// holds a reserved character, "%" doubled, and the key file's own escapes applied last.
QString execValue(const QStringList& command);

}  // namespace tray_app
