/*
 * Checks how a command line becomes the text of an `Exec` key, and how the autostart entry holding
 * it is written, judged and removed. The first test compares execValue() with fixed strings. The
 * LoginItem tests work on real files in temporary folders, some found through environment
 * variables and some through paths given to the constructor. They write the entry with enable(),
 * overwrite or block it by hand, and read the outcome from status() and from the disk. The last
 * test hands the entry to GLib in a Python process and waits for the named program to leave its
 * own path in a file.
 */
#include "tray_app/desktop/login_item.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tray_app {
namespace {

// The longest that a wait may take, 30 seconds; a wait ends as soon as its condition holds, so a
// passing run doesn't spend it.
constexpr int deadlineMs = 30'000;

TEST(ExecValue, QuotesWhatTheDesktopWouldSplitOrInterpret) {
    // Two layers of escaping add up here. Inside quotes, `"`, `$`, a backtick and a backslash each
    // get a backslash, and then the key file's own string rule doubles each backslash. So `"`
    // becomes `\"` and then `\\"`, and a single backslash ends as four. A tab or line break passes
    // through the second layer alone and keeps one backslash, as `\t`. `%` is doubled, since a
    // single one starts a field code, but doesn't call for quotes. An empty argument must become
    // `""`, or it would vanish from the command.
    const std::pair<QStringList, QString> cases[] = {
        {{"/usr/bin/tessaline"}, "/usr/bin/tessaline"},
        {{"/opt/My Apps/tessaline"}, R"("/opt/My Apps/tessaline")"},
        {{"/opt/100%/tessaline"}, "/opt/100%%/tessaline"},
        {{"/opt/50% off/tessaline"}, R"("/opt/50%% off/tessaline")"},
        {{R"(/opt/a "b"/t)"}, R"("/opt/a \\"b\\"/t")"},
        {{"/opt/$HOME/t"}, R"("/opt/\\$HOME/t")"},
        {{R"(/opt/a\b/t)"}, R"("/opt/a\\\\b/t")"},
        {{"/opt/`x`/t"}, R"("/opt/\\`x\\`/t")"},
        {{"/opt/it's/t"}, R"("/opt/it's/t")"},
        {{"/opt/~/t"}, R"("/opt/~/t")"},
        {{"/opt/a(1)&b;c|d<e>f*g?h#i/t"}, R"("/opt/a(1)&b;c|d<e>f*g?h#i/t")"},
        {{"/opt/a\tb\nc\rd/t"}, R"("/opt/a\tb\nc\rd/t")"},
        {{"/opt/a=b,c/é/t"}, "/opt/a=b,c/é/t"},
        {{"/usr/bin/t", "--flag", "two words", ""}, R"(/usr/bin/t --flag "two words" "")"},
    };
    for (const auto& [command, value] : cases) {
        EXPECT_EQ(execValue(command), value) << command.join(u'|').toStdString();
    }
}

// Sets an environment variable, or removes it, for one test.
class Variable {
public:
    Variable(const char* name, std::optional<QString> value) : name_(name), saved_(qEnvironmentVariable(name)) {
        // Both the old value and whether there was one are taken before the change. The saved text
        // can't tell the two apart, as an unset variable and an empty one both read as an empty
        // string.
        had_ = qEnvironmentVariableIsSet(name);
        if (value) qputenv(name, value->toUtf8());
        else qunsetenv(name);
    }
    // Puts back the earlier state, including "not set". Two of these in one test are undone in
    // reverse order of their making.
    ~Variable() {
        if (had_) qputenv(name_, saved_.toUtf8());
        else qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    QString saved_;
    bool had_;
};

// Gives an empty string for a file that can't be opened, so a missing file and an empty one look
// the same. The wait for the marker in the last test relies on that.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces the whole file. The count is compared in UTF-8 bytes, not in characters: "é" is one
// character but two bytes. The parent folder must exist, as opening a file doesn't make it.
bool writeAll(const QString& path, const QString& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents.toUtf8()) == contents.toUtf8().size();
}

TEST(LoginItem, TheEntryIsWrittenReadBackAndRemovedInTheUsersConfigFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The name mixes quotes, a space, `%` and an apostrophe, which must stand unescaped in the
    // entry's path, as the escaping belongs to the `Exec` value alone. The folder isn't made here,
    // so enable() has to make it along with `autostart`.
    const QString config = folder.filePath(R"(my "config" 100% it's)");
    // Must come before ofThisApp(), which takes the folder from the environment.
    const Variable home("XDG_CONFIG_HOME", config);
    const LoginItem item = LoginItem::ofThisApp();
    const QString entry = config + "/autostart/tessaline.desktop";
    ASSERT_EQ(item.entryPath(), entry);
    EXPECT_EQ(item.status(), LoginItem::Status::absent);

    ASSERT_TRUE(item.enable());
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    // The program named is the running test itself, so the expected path is asked of Qt and goes
    // through execValue(), whose rules the first test pins down.
    EXPECT_EQ(readAll(entry), "[Desktop Entry]\nType=Application\nName=Tessaline\nExec=" +
                                  execValue({QCoreApplication::applicationFilePath()}) + "\n");

    // The desktop's own settings turn an entry off by hiding it.
    const std::pair<const char*, LoginItem::Status> edits[] = {
        {"[Desktop Entry]\nName=Tessaline\nHidden=true\n", LoginItem::Status::hidden},
        {"# the user's own\n[Desktop Entry]\nName=Tessaline\n  Hidden = true  \n", LoginItem::Status::hidden},
        {"[Desktop Entry]\nName=Tessaline\nHidden=false\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nName=Tessaline\nHidden=True\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nName=Tessaline\n[Desktop Action x]\nHidden=true\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nName=Tessaline\n#Hidden=true\n", LoginItem::Status::enabled},
        // GNOME's own switch for an entry, which its settings write.
        {"[Desktop Entry]\nName=Tessaline\nX-GNOME-Autostart-enabled=false\n", LoginItem::Status::hidden},
        {"[Desktop Entry]\nName=Tessaline\nX-GNOME-Autostart-enabled = false\n", LoginItem::Status::hidden},
        {"[Desktop Entry]\nName=Tessaline\nX-GNOME-Autostart-enabled=true\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nName=Tessaline\nHidden=false\nX-GNOME-Autostart-enabled=false\n", LoginItem::Status::hidden},
        {"[Desktop Entry]\nName=Tessaline\nX-GNOME-Autostart-enabled=false\nHidden=false\n", LoginItem::Status::hidden},
    };
    // One `item` has to follow each rewrite of the file, so status() can't rest on what enable()
    // wrote. The table fixes what counts: only lower-case `true` hides, spaces around the key and
    // value don't matter, and a key in another group or behind `#` is ignored. Either switch is
    // enough to hide the entry, in whichever order the two stand.
    for (const auto& [contents, status] : edits) {
        ASSERT_TRUE(writeAll(entry, contents));
        EXPECT_EQ(item.status(), status) << contents;
    }

    // The entry exists but is hidden, so enable() must overwrite it rather than be content that a
    // file is there.
    ASSERT_TRUE(writeAll(entry, "[Desktop Entry]\nHidden=true\n"));
    ASSERT_TRUE(item.enable()) << "turning it on again takes the entry back";
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    ASSERT_TRUE(item.remove());
    EXPECT_EQ(item.status(), LoginItem::Status::absent);
    // Looks at the disk directly, so the result doesn't hang on status() alone.
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(item.remove()) << "an entry that isn't there is removed already";
}

TEST(LoginItem, WithoutAConfigFolderNamedTheEntryIsInTheHomeFolders) {
    // With the variable removed, the path falls back to `.config` under HOME. Only the path is
    // worked out and nothing is written, so the home folder named below needn't exist.
    const Variable config("XDG_CONFIG_HOME", std::nullopt);
    const Variable home("HOME", "/home/some one");
    EXPECT_EQ(LoginItem::ofThisApp().entryPath(), "/home/some one/.config/autostart/tessaline.desktop");
}

TEST(LoginItem, FailuresAreReported) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // As root no permission stops a write, but a file where a folder must be does.
    ASSERT_TRUE(writeAll(folder.filePath("autostart"), "not a folder"));
    // This constructor takes the entry's path and the program directly, so the environment plays
    // no part.
    const LoginItem blocked(folder.filePath("autostart/tessaline.desktop"), "/usr/bin/tessaline");
    const auto notMade = blocked.enable();
    // The error can be read only from a failed result, so this check has to stop the test before
    // error() is called.
    ASSERT_FALSE(notMade);
    EXPECT_EQ(notMade.error().kind, LoginItemError::Kind::folder);
    EXPECT_EQ(notMade.error().text(), "the autostart folder could not be made");
    EXPECT_EQ(blocked.status(), LoginItem::Status::absent);

    // Puts a folder where the entry's file belongs. It can't be opened for writing, even by root,
    // and the child `inside` keeps it from being removed as an empty folder.
    ASSERT_TRUE(QDir(folder.path()).mkpath("other/autostart/tessaline.desktop/inside"));
    const LoginItem folderInTheWay(folder.filePath("other/autostart/tessaline.desktop"), "/usr/bin/tessaline");
    EXPECT_EQ(folderInTheWay.status(), LoginItem::Status::hidden) << "there, but not an entry the desktop can read";
    // The parent folder is already there, so enable() gets past the step that failed above and
    // fails at the write, which has its own kind.
    const auto notWritten = folderInTheWay.enable();
    ASSERT_FALSE(notWritten);
    EXPECT_EQ(notWritten.error().kind, LoginItemError::Kind::write);
    const auto notRemoved = folderInTheWay.remove();
    ASSERT_FALSE(notRemoved);
    EXPECT_EQ(notRemoved.error().kind, LoginItemError::Kind::remove);
    EXPECT_EQ(notRemoved.error().text(), "the autostart entry could not be removed");
}

// GLib, which GNOME's session starts autostart entries with, reads the entry and
// launches it: the program must start under its own path, however odd. (GLib looks the program
// up before it undoes "%%", so it can't start one whose path holds "%" at all; that case
// is checked above, against the text that the rules give.)
TEST(LoginItem, TheDesktopStartsTheProgramThatTheEntryNames) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // After the C++ escapes are read, this holds one backslash before "music", a real tab and a
    // real line break, next to each character that needs a backslash inside quotes.
    const QString programFolder = folder.filePath("it's \"my\" $HOME \\music `x` (a)&b;c~ \tnew\nline");
    ASSERT_TRUE(QDir().mkpath(programFolder));
    const QString program = programFolder + "/tessaline";
    // The script writes the path it was started by. `printf '%s'` adds no line break, so the file
    // can be compared with the path exactly.
    ASSERT_TRUE(writeAll(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$MARKER\"\n"));
    // writeAll() makes a plain file; without the execute permission it couldn't be started as a
    // program.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const LoginItem item(folder.filePath("config/autostart/tessaline.desktop"), program);
    ASSERT_TRUE(item.enable());

    const QString marker = folder.filePath("started");
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable reaches the script by inheritance, from the launcher to the program it starts.
    // The rest of the environment is kept, so that Python and GLib run as usual.
    environment.insert("MARKER", marker);
    launcher.setProcessEnvironment(environment);
    // Lets Python's error output appear in the test's own, where it explains a failed exit code.
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    // The launcher forgives a value whose escapes are wrong; the key file reader doesn't.
    launcher.start("/usr/bin/python3", {"-c",
                                        "import sys\n"
                                        "from gi.repository import Gio, GLib\n"
                                        "entry = GLib.KeyFile()\n"
                                        "entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                                        "entry.get_string('Desktop Entry', 'Exec')\n"
                                        "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                                        "sys.exit(0 if info is not None and info.launch([], None) else 1)\n",
                                        item.entryPath()});
    // False too if Python can't be started. A wrong escape makes get_string() raise an exception,
    // which ends Python with a code other than 0, just as a failed launch does.
    ASSERT_TRUE(launcher.waitForFinished(deadlineMs));
    ASSERT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(launcher.exitCode(), 0) << "GLib did not take the entry";
    // The launcher can exit before the program it started has run, so the marker is polled. The
    // shell creates the file empty before printf fills it, hence the wait for contents and not for
    // existence.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readAll(marker).isEmpty(); }, deadlineMs));
    EXPECT_EQ(readAll(marker), program);
}

}  // namespace
}  // namespace tray_app
