// The install tree's helper and its systemd units: installed into a prefix of the test's
// own, they pass systemd's own check, the socket unit listens where the app looks, and
// systemd rates the service's sandbox at an exposure of 4.0 or less.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.hpp"
#include "helper_link/socket/path.hpp"

namespace helper {
namespace {

// Runs a shell command; its exit status, with everything it printed in `output`.
int run(const std::string& command, std::string& output) {
    testing::TempFolder folder;
    const std::string log = folder.path() + "/output";
    int status = std::system((command + " >" + log + " 2>&1").c_str());
    std::ifstream in(log);
    output.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The helper's part of the install tree, in a prefix of the test's own.
struct Installed {
    Installed() {
        status = run(quoted(CMAKE_PROGRAM) + " --install " + quoted(BUILD_TREE) + " --component helper --prefix " +
                         quoted(prefix.path()),
                     output);
    }
    testing::TempFolder prefix;
    std::string output;
    int status = -1;
    const std::string helper = prefix.path() + "/libexec/tessaline-helper";
    const std::string units = prefix.path() + "/lib/systemd/system/";
};

TEST(Units, InstalledTheyPassSystemdsCheckAndListenWhereTheAppLooks) {
    Installed installed;
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string& helper = installed.helper;
    const std::string& units = installed.units;
    std::string output;
    EXPECT_EQ(::access(helper.c_str(), X_OK), 0) << helper;

    EXPECT_EQ(run("systemd-analyze verify " + quoted(units + "tessaline-helper.socket") + " " +
                      quoted(units + "tessaline-helper.service"),
                  output),
              0)
        << output;
    EXPECT_EQ(output, "") << "systemd has something to say about the units";

    std::ifstream service(units + "tessaline-helper.service");
    std::string text(std::istreambuf_iterator<char>(service), {});
    EXPECT_NE(text.find("\nExecStart=" + helper + "\n"), std::string::npos) << text;

    ::unsetenv("TESSALINE_SOCKET_DIR");
    const auto app_looks_at = helper_link::socket::socket_path(helper_link::socket::helper_service,
                                                               helper_link::socket::Domain::System);
    ASSERT_TRUE(app_looks_at);
    std::ifstream socket(units + "tessaline-helper.socket");
    text.assign(std::istreambuf_iterator<char>(socket), {});
    EXPECT_NE(text.find("\nListenSequentialPacket=" + *app_looks_at + "\n"), std::string::npos) << text;
}

TEST(Units, TheServicesSandboxLeavesAnExposureOfFourAtMost) {
    Installed installed;
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::string output;
    // The threshold counts in tenths of the exposure that the analysis prints.
    EXPECT_EQ(run("systemd-analyze security --offline=yes --threshold=40 " +
                      quoted(installed.units + "tessaline-helper.service"),
                  output),
              0)
        << output;
    EXPECT_NE(output.find("Overall exposure level for tessaline-helper.service"), std::string::npos) << output;
}

}  // namespace
}  // namespace helper
