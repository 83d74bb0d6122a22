/*
 * Checks the rule that decides whether a program lies where only root can change it, first on
 * invented file systems and then on a real folder. Each row of the table pairs a path with the
 * entries that exist, and isInProtectedPlace learns of them only through the look-up function it
 * is given, so the cases need neither root nor real files. The last test covers lookUpEntry, which
 * reads the real file system. One fault anywhere between the root folder and the program is enough
 * for a refusal.
 */
#include "tray_app/install/install_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <QTemporaryDir>

namespace tray_app {
namespace {

using Kind = PathEntry::Kind;

// Owned by user 0 and writable by its owner alone, so an entry that never causes a refusal by
// itself.
constexpr PathEntry rootFolder{Kind::folder, 0, 0755};
constexpr PathEntry rootFile{Kind::file, 0, 0755};

// A file system of a few entries, and whether a program at each path may carry the helper.
struct Place {
    // Becomes the name of the test, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::map<std::string, PathEntry> entries;
    const char* executable;
    bool protectedPlace;
};

// Adds a usual set of root's folders and one user's home to the entries of a case. insert() leaves
// a key that is already there alone, so an entry given in `more` wins over the usual one.
std::map<std::string, PathEntry> standard(std::map<std::string, PathEntry> more) {
    more.insert({{"/", rootFolder},
                 {"/usr", rootFolder},
                 {"/usr/bin", rootFolder},
                 {"/usr/bin/tessaline", rootFile},
                 {"/opt", rootFolder},
                 {"/home", rootFolder},
                 {"/home/ann", {Kind::folder, 1000, 0755}},
                 {"/home/ann/bin", {Kind::folder, 1000, 0755}},
                 {"/home/ann/bin/tessaline", {Kind::file, 1000, 0755}}});
    return more;
}

class InstallPlaces : public ::testing::TestWithParam<Place> {};

TEST_P(InstallPlaces, OnlyRootCanChangeAProtectedOne) {
    const auto& place = GetParam();
    // A path that is not in the map counts as missing; the look-up does not tidy it first. It
    // refers to `place`, which lives as long as the test.
    const LookUpEntry lookUp = [&place](const std::string& path) -> std::optional<PathEntry> {
        const auto found = place.entries.find(path);
        if (found == place.entries.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(isInProtectedPlace(place.executable, lookUp), place.protectedPlace);
}

// The first three rows are accepted, all others refused. What counts is who may write, not who may
// read: 0750 and 0700 pass, while 0775 fails by the group's write bit and 0757 by that of others.
// The sticky bit of 01777 does not help, and a link is refused though root owns it. A folder of
// user 1000 spoils everything below it, because its owner can put another `bin` in place of
// root's. Paths with dots, doubled or trailing slashes are refused even where they would lead to
// an accepted program.
const Place places[] = {
    {"SystemFolder", standard({}), "/usr/bin/tessaline", true},
    {"DeepInOpt",
     standard({{"/opt/tessaline", rootFolder}, {"/opt/tessaline/bin", rootFolder}, {"/opt/tessaline/bin/tessaline", {Kind::file, 0, 0555}}}),
     "/opt/tessaline/bin/tessaline", true},
    {"RootGroupReadableOnly", standard({{"/opt/t", {Kind::folder, 0, 0750}}, {"/opt/t/tessaline", {Kind::file, 0, 0700}}}),
     "/opt/t/tessaline", true},
    {"HomeFolder", standard({}), "/home/ann/bin/tessaline", false},
    {"UserOwnedFileInSystemFolder", standard({{"/usr/bin/mine", {Kind::file, 1000, 0755}}}), "/usr/bin/mine", false},
    {"GroupWritableFile", standard({{"/usr/bin/group", {Kind::file, 0, 0775}}}), "/usr/bin/group", false},
    {"OthersWritableFile", standard({{"/usr/bin/others", {Kind::file, 0, 0757}}}), "/usr/bin/others", false},
    {"GroupWritableFolder", standard({{"/opt/staff", {Kind::folder, 0, 02775}}, {"/opt/staff/tessaline", rootFile}}),
     "/opt/staff/tessaline", false},
    {"StickyWorldWritableFolder", standard({{"/tmp", {Kind::folder, 0, 01777}}, {"/tmp/tessaline", rootFile}}),
     "/tmp/tessaline", false},
    {"UserOwnedFolderHigherUp",
     standard({{"/opt/ann", {Kind::folder, 1000, 0755}}, {"/opt/ann/bin", rootFolder}, {"/opt/ann/bin/tessaline", rootFile}}),
     "/opt/ann/bin/tessaline", false},
    {"WritableRoot", [] {
         // Replaces the usual root folder by one that everybody may write to. The same program is
         // accepted in the first row, so the refusal comes from the top of the path alone.
         auto entries = standard({});
         entries["/"] = {Kind::folder, 0, 0777};
         return entries;
     }(), "/usr/bin/tessaline", false},
    {"LinkOnTheWay", standard({{"/opt/link", {Kind::link, 0, 0777}}, {"/opt/link/tessaline", rootFile}}),
     "/opt/link/tessaline", false},
    {"ExecutableIsALink", standard({{"/usr/bin/linked", {Kind::link, 0, 0777}}}), "/usr/bin/linked", false},
    {"ExecutableIsAFolder", standard({}), "/usr/bin", false},
    {"Missing", standard({}), "/usr/bin/absent", false},
    {"Relative", standard({}), "usr/bin/tessaline", false},
    {"DotDot", standard({}), "/home/ann/../../usr/bin/tessaline", false},
    {"Dot", standard({}), "/usr/./bin/tessaline", false},
    {"DoubleSlash", standard({}), "/usr//bin/tessaline", false},
    {"TrailingSlash", standard({}), "/usr/bin/tessaline/", false},
    {"Root", standard({}), "/", false},
    {"Empty", standard({}), "", false},
};

// Names each test after its row, so a failure tells which place was judged wrongly.
INSTANTIATE_TEST_SUITE_P(, InstallPlaces, ::testing::ValuesIn(places),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallPlaceLookUp, ReportsTheEntryItselfWithoutFollowingLinks) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string base = folder.path().toStdString();
    const std::string file = base + "/program";
    // The temporary stream closes at the end of this statement, so the file exists before its mode
    // is changed.
    std::ofstream(file) << "x";
    // Set explicitly, because the mode of a new file depends on the umask of whoever runs the
    // test.
    ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
    ASSERT_EQ(::symlink(file.c_str(), (base + "/link").c_str()), 0);

    const auto entry = lookUpEntry(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, Kind::file);
    EXPECT_EQ(entry->owner, ::geteuid());
    // Only the permission bits: with the file type left in, the mode of a regular file would read
    // 0100750.
    EXPECT_EQ(entry->mode, 0750u);
    // The link leads to an existing file, so a look-up that followed it would report a file here.
    EXPECT_EQ(lookUpEntry(base + "/link")->kind, Kind::link);
    EXPECT_EQ(lookUpEntry(base)->kind, Kind::folder);
    EXPECT_FALSE(lookUpEntry(base + "/absent"));
    // In a folder that its group may write to, whoever owns it.
    ASSERT_EQ(::chmod(base.c_str(), 0770), 0);
    // No look-up function is passed, so the answer comes from the real folder changed just above.
    EXPECT_FALSE(isInProtectedPlace(file));
}

}  // namespace
}  // namespace tray_app
