// The install tree's helper and its systemd units: installed into a prefix of the test's
// own, they pass systemd's own check, the socket unit listens where the app looks, systemd
// rates the service's sandbox at an exposure of 4.0 or less, and the installed helper lets
// in the app beside it, in whatever prefix.

#include <gtest/gtest.h>
#include <util/testing/process.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

// A prefix of the test's own beside the build's programs: unlike /tmp, it may be a
// protected place.
struct Prefix {
    Prefix() {
        std::string pattern = std::string(BUILD_TREE) + "/prefix-XXXXXX";
        path_ = ::mkdtemp(pattern.data());
        ::chmod(path_.c_str(), 0755);
    }
    ~Prefix() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The helper's part of the install tree, in a prefix of the test's own.
struct Installed {
    Installed() {
        status = run(quoted(CMAKE_PROGRAM) + " --install " + quoted(BUILD_TREE) + " --component helper --prefix " +
                         quoted(prefix.path()),
                     output);
    }
    Prefix prefix;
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

// Installed into a prefix that isn't the configure-time one, the helper lets in the app at
// its place in that prefix, and only while no one else may change that place.
TEST(Units, TheInstalledHelperLetsInTheAppBesideItInAProtectedPlace) {
    Installed installed;
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string bin = installed.prefix.path() + "/bin";
    const std::string app = bin + "/tessaline";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(TEST_PEER, app);  // a program that makes one request, as the app
    ::chmod(bin.c_str(), 0755);
    struct stat st{};
    for (std::string at = bin; at != "/"; at = std::filesystem::path(at).parent_path().string()) {
        if (::stat(at.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            GTEST_SKIP() << "the build folder isn't a protected place here: " << at;
        }
    }
    testing::TempFolder runtime;
    ::unsetenv("TESSALINE_SOCKET_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + runtime.path() + "/no-bus").c_str(), 1);
    util::testing::Process helper({installed.helper, "--user", "--simulated"}, util::testing::Errors::with_output());
    ASSERT_TRUE(helper.wait_for_line("Tessaline: Ready."));
    const auto socket = helper_link::socket::socket_path(helper_link::socket::helper_service,
                                                         helper_link::socket::Domain::User);
    ASSERT_TRUE(socket);
    struct Case {
        const char* what;
        mode_t bin_mode;
        const char* outcome;
    };
    for (const Case& c : {Case{"closed to others", 0755, "reply"}, Case{"its group may change it", 0775, "broken"}}) {
        ASSERT_EQ(::chmod(bin.c_str(), c.bin_mode), 0);
        util::testing::Process peer({app, "request", *socket});
        EXPECT_EQ(peer.line(), c.outcome) << c.what;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace helper
