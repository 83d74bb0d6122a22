/*
 * Checks how the helper picks the rule its peer must meet, and how it notices that its own
 * executable was replaced. The rule tests pass requirement() two rule texts and the path the build
 * made, then vary the running path to see which text comes back and in what form. The Origin tests
 * take a snapshot of a path with Origin::of, change the file system, and ask is_gone() again. Each
 * works on real files in its own temporary folder, so file identity is the system's own.
 */
#include "helper/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <utime.h>

#include "fixtures.hpp"

namespace helper::run {
namespace {

// The program where the build made it keeps the build folder's rule; anywhere else the
// installed one holds, its app named from the program's own folder and in a protected place.
TEST(Requirement, TheBuildFoldersRuleWhereTheBuildMadeItTheInstalledOneElsewhere) {
    testing::TempFolder folder;
    const std::string built = folder.path() + "/build/helper/tessaline-helper";
    const std::string installed = folder.path() + "/prefix/libexec/tessaline-helper";
    for (const auto& file : {built, installed}) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "a program";
    }
    const std::string prefix = folder.path() + "/prefix";
    struct Case {
        const char* what;
        std::string_view in_build, installed;
        // A reference to one of the two paths above, which outlive the array.
        const std::string& running;
        std::string expected;
    };
    // An installed rule comes back rewritten: from prefix/libexec, "../bin/tessaline" becomes
    // prefix/bin/tessaline, and "uid=7 exe=..." is put in the order exe, uid, protected. The
    // build's rule only loses its outer white space, and the unreadable text gains no "protected".
    const Case cases[] = {
        {"in the build folder", "  exe=/build/app uid=0\n", "exe=../bin/tessaline", built, "exe=/build/app uid=0"},
        {"installed, named from its folder", "exe=/build/app", " exe=../bin/tessaline ", installed,
         "exe=" + prefix + "/bin/tessaline protected"},
        {"installed, named absolutely with a user", "exe=/build/app", "uid=7 exe=/usr/bin/tessaline", installed,
         "exe=/usr/bin/tessaline uid=7 protected"},
        {"installed, a text that can't be read is left for the listener", "exe=/build/app", "anything", installed,
         "anything"},
    };
    for (const auto& c : cases) {
        auto got = requirement({c.in_build, c.installed, built}, c.running);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
    // Copied elsewhere, the build's program is no longer the build's file.
    const std::string copy = folder.path() + "/copy";
    std::filesystem::copy_file(built, copy);
    EXPECT_EQ(requirement({"exe=/build/app", "exe=/usr/bin/t", built}, copy), "exe=/usr/bin/t protected");
}

TEST(Requirement, WhiteSpaceAloneIsNone) {
    testing::TempFolder folder;
    const std::string program = folder.path() + "/tessaline-helper";
    std::ofstream(program) << "a program";
    for (std::string_view none : {"", " ", "  \n\t \r\n"}) {
        // The first path selects the build's text and the second the installed one, so a blank is
        // refused on both branches.
        for (const auto& running : {program, folder.path() + "/elsewhere"}) {
            auto missing = requirement({none, none, program}, running);
            ASSERT_FALSE(missing) << '"' << none << '"';
            EXPECT_EQ(text(missing.error()), "built without TESSALINE_PEER, so it would trust nobody");
        }
    }
}

TEST(Origin, OwnExecutableIsFound) {
    auto path = executable_path();
    ASSERT_FALSE(path.empty());
    // Compares the files rather than the spelling of their paths; it throws for a path that
    // doesn't exist, hence the check for an empty one first.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    EXPECT_FALSE(Origin::of(path).is_gone());
}

// Truncating keeps an existing file's inode, and the temporary stream is closed by the end of the
// statement, so the contents are there for the next step.
void write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::trunc) << contents;
}

TEST(Origin, ReplacedOrDeletedIsGoneButChangedInPlaceIsNot) {
    testing::TempFolder folder;
    const std::string path = folder.path() + "/tessaline-helper";
    write(path, "first");
    auto origin = Origin::of(path);
    EXPECT_FALSE(origin.is_gone());

    // New contents and a new time, same file: an update must replace the file to count.
    write(path, "changed in place");
    ASSERT_EQ(::utime(path.c_str(), nullptr), 0);
    ::chmod(path.c_str(), 0755);
    EXPECT_FALSE(origin.is_gone());

    // Another file renamed over the path, as installers do.
    const std::string next = folder.path() + "/next";
    // Made while the first file still exists, so the two can't share an inode number.
    write(next, "second");
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    EXPECT_TRUE(origin.is_gone());

    // A new snapshot is needed, as the first already counts as gone.
    auto replaced = Origin::of(path);
    EXPECT_FALSE(replaced.is_gone());
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_TRUE(replaced.is_gone());
}

TEST(Origin, ALinkIsFollowedToItsFile) {
    testing::TempFolder folder;
    const std::string target = folder.path() + "/real";
    const std::string link = folder.path() + "/link";
    write(target, "x");
    std::filesystem::create_symlink(target, link);
    auto origin = Origin::of(link);
    EXPECT_FALSE(origin.is_gone());
    write(folder.path() + "/other", "y");
    // The link itself stays untouched; only what it leads to changes.
    ASSERT_EQ(std::rename((folder.path() + "/other").c_str(), target.c_str()), 0);
    EXPECT_TRUE(origin.is_gone());
}

TEST(Origin, AFileUnreadableAtStartIsNeverGone) {
    testing::TempFolder folder;
    const std::string path = folder.path() + "/absent";
    auto origin = Origin::of(path);
    EXPECT_FALSE(origin.is_gone());
    write(path, "appeared later");
    EXPECT_FALSE(origin.is_gone());
    // The run loop's tests use this empty path for an origin that never ends the loop.
    EXPECT_FALSE(Origin::of("").is_gone());
}

}  // namespace
}  // namespace helper::run
