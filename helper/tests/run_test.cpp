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

TEST(Requirement, IsTheBuiltTextTrimmedAndWhiteSpaceAloneIsNone) {
    EXPECT_EQ(requirement("  exe=/usr/bin/tessaline uid=0\n"), "exe=/usr/bin/tessaline uid=0");
    EXPECT_EQ(requirement("exe=/a"), "exe=/a");
    for (std::string_view none : {"", " ", "  \n\t \r\n"}) {
        auto missing = requirement(none);
        ASSERT_FALSE(missing) << '"' << none << '"';
        EXPECT_EQ(text(missing.error()), "built without TESSALINE_PEER, so it would trust nobody");
    }
}

TEST(Origin, OwnExecutableIsFound) {
    auto path = executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    EXPECT_FALSE(Origin::of(path).is_gone());
}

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
    write(next, "second");
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    EXPECT_TRUE(origin.is_gone());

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
    EXPECT_FALSE(Origin::of("").is_gone());
}

}  // namespace
}  // namespace helper::run
