#include "helper/main.hpp"

#include <gtest/gtest.h>
#include <util/testing/process.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "helper_link/client.hpp"
#include "helper_link/socket/path.hpp"
#include "rig.hpp"
#include "stuck_host.hpp"
#include "usb_engine/sim/recording.hpp"

namespace helper {
namespace {

using namespace std::chrono_literals;
using helper_link::client::Client;
using helper_link::client::Remote;
using helper_link::socket::Domain;
using helper_link::socket::helper_service;
using util::testing::Errors;
using util::testing::Process;

TEST(Options, UserAndSimulatedWithItsRecordingInAnyOrderEachOnce) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<Options> options;
    };
    const Case cases[] = {
        {{}, Options{}},
        {{"--user", "--simulated"}, Options{Domain::User, true, std::nullopt}},
        {{"--simulated=/tmp/bytes", "--user"}, Options{Domain::User, true, "/tmp/bytes"}},
        {{"--simulated"}, Options{Domain::System, true, std::nullopt}},
        {{"--user", "--user"}, std::nullopt},
        {{"--simulated", "--simulated=/tmp/x"}, std::nullopt},
        {{"--simulated="}, std::nullopt},
        {{"--system"}, std::nullopt},
        {{"user"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_options(c.args), c.options) << c.args.size();
}

// A crashed run left one DAC captured. The log names it only when it really went back.
TEST(Recover, LogsOnlyTheDacsThatReallyWentBack) {
    usb_engine::sim::DacConfig left_behind;
    left_behind.captured = true;
    left_behind.product_name = "Left Behind";
    usb_engine::testing::Rig rig(left_behind);
    {
        testing::LogLines log;
        usb_engine::testing::StuckHost stuck(rig.bus);
        recover(stuck);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(rig.dac->owner(), usb_engine::sim::Owner::captured);
    }
    testing::LogLines log;
    recover(rig.bus);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Tessaline: gave Left Behind back to the system after a crash"});
    rig.bus.fail_search(usb_engine::host::Status::not_permitted);
    recover(rig.bus);
    EXPECT_EQ(log.lines().back(),
              "Tessaline: can't look for a DAC to give back: taking a DAC needs administrator rights");
}

// Each test's own runtime folder, and a system bus that isn't there, so that the helper
// touches nothing of the machine's.
struct Runtime {
    Runtime() {
        ::unsetenv("TESSALINE_SOCKET_DIR");
        ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder.path() + "/no-bus").c_str(), 1);
    }
    testing::TempFolder folder;
};

TEST(Program, BuiltWithoutAPeerRequirementItRefusesToRun) {
    Runtime runtime;
    Process helper({HELPER_TRUSTING_NOBODY, "--user", "--simulated"}, Errors::with_output());
    EXPECT_TRUE(helper.wait_for_line("Tessaline: built without TESSALINE_PEER, so it would trust nobody"));
    EXPECT_EQ(helper.wait(), 1);
}

TEST(Program, WhenItCantListenItSaysSoAndEnds) {
    Runtime runtime;
    std::filesystem::create_directory(runtime.folder.path() + "/tessaline");
    std::ofstream(runtime.folder.path() + "/tessaline/" + std::string(helper_service)) << "not a socket";
    Process helper({HELPER_PROGRAM, "--user", "--simulated"}, Errors::with_output());
    EXPECT_TRUE(helper.wait_for_line("Tessaline: can't listen: the service name can't be used"));
    EXPECT_EQ(helper.wait(), 1);
}

TEST(Program, UnknownArgumentsShowTheUsage) {
    Process helper({HELPER_PROGRAM, "--simulated", "--loud"}, Errors::with_output());
    EXPECT_EQ(helper.line(), "usage: tessaline-helper [--user] [--simulated[=FILE]]");
    EXPECT_EQ(helper.wait(), 2);
}

// Even the build that trusts nobody answers these, and nothing else happens: no socket.
TEST(Program, HelpAndVersionAnswerAndEnd) {
    struct Case {
        std::string argument;
        std::string first_line;
    };
    const Case cases[] = {
        {"--help", "usage: tessaline-helper [--user] [--simulated[=FILE]]"},
        {"--version", "tessaline-helper " TESSALINE_VERSION},
    };
    for (const char* program : {HELPER_PROGRAM, HELPER_TRUSTING_NOBODY}) {
        for (const auto& c : cases) {
            Runtime runtime;
            Process helper({program, c.argument});
            EXPECT_EQ(helper.line(), c.first_line) << c.argument;
            EXPECT_EQ(helper.wait(), 0) << c.argument;
            EXPECT_FALSE(std::filesystem::exists(runtime.folder.path() + "/tessaline")) << c.argument;
        }
    }
    Process both({HELPER_PROGRAM, "--help", "--version"}, Errors::with_output());
    EXPECT_EQ(both.line(), "usage: tessaline-helper [--user] [--simulated[=FILE]]");
    EXPECT_EQ(both.wait(), 2);
}

TEST(Program, WithoutARuntimeFolderTheUsersHelperSaysWhatIsMissing) {
    Runtime runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    Process helper({HELPER_PROGRAM, "--user", "--simulated"}, Errors::with_output());
    EXPECT_TRUE(helper.wait_for_line(
        "Tessaline: can't listen: XDG_RUNTIME_DIR isn't set to a folder, and the user's socket goes there"));
    EXPECT_EQ(helper.wait(), 1);
}

// The README's command line that holds `part`, without its indentation.
std::optional<std::string> readme_line(std::string_view part) {
    std::ifstream readme(README);
    std::string line;
    while (std::getline(readme, line)) {
        if (line.find(part) == std::string::npos) continue;
        return line.substr(line.find_first_not_of(' '));
    }
    return std::nullopt;
}

// Waits until the DAC has played `frames` frames of the stream.
bool played(Remote& remote, std::uint64_t frames) {
    const auto until = testing::deadline(60s);
    while (std::chrono::steady_clock::now() < until) {
        auto count = remote.frames_played();
        if (!count) return false;
        if (*count >= frames) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The whole road through the real program on its simulated DAC: the app's client takes the
// DAC, streams half a second of PCM through the ring, stops, gives the DAC back, and the
// quit signal ends the helper in order. The DAC received every byte as it was written.
TEST(Program, PlaysTheAppsStreamOnTheSimulatedDacAndEndsInOrderOnSigterm) {
    Runtime runtime;
    const std::string recording = runtime.folder.path() + "/received";
    Process helper({HELPER_PROGRAM, "--user", "--simulated=" + recording}, Errors::with_output());
    ASSERT_TRUE(helper.wait_for_line("Tessaline: Ready."));

    // Generous deadlines: the machine may be loaded.
    const helper_link::client::Deadlines patient{20s, 20s};
    Client client = Client::connect_user(std::string(helper_service), patient);
    Remote remote(client);
    auto dac = client.dac();
    ASSERT_TRUE(dac && *dac);
    EXPECT_EQ((*dac)->name, "Simulated DAC");
    auto capabilities = (*dac)->capabilities();
    ASSERT_TRUE(capabilities);
    // The default DAC: PCM up to 768 kHz and 32 bits, and native DSD in its hardware.
    EXPECT_TRUE(capabilities->choose(dsd_codec::Format{.rate = 768000, .pcm = true, .bits = 32}));
    EXPECT_TRUE(capabilities->check_format());
    auto choice = capabilities->choose(dsd_codec::Format{.rate = 44100, .pcm = true, .bits = 32});
    ASSERT_TRUE(choice);

    auto ring = remote.start(*choice);
    ASSERT_TRUE(ring) << helper_link::text(ring.error());
    constexpr std::uint64_t frames = 22050;
    std::vector<std::uint8_t> audio(frames * 8);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(1 + i % 251);
    ASSERT_EQ(ring->write(audio), audio.size());
    ASSERT_TRUE(played(remote, frames));
    auto report = client.report();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->held);
    EXPECT_TRUE(report->streaming);

    remote.stop();
    ASSERT_TRUE(client.return_dac());
    report = client.report();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->held);

    ASSERT_EQ(::kill(helper.pid(), SIGTERM), 0);
    EXPECT_TRUE(helper.wait_for_line("Tessaline: Done."));
    EXPECT_EQ(helper.wait(), 0);

    auto received = usb_engine::sim::read_recording(recording);
    ASSERT_TRUE(received) << received.error();
    EXPECT_NE(std::search(received->bytes.begin(), received->bytes.end(), audio.begin(), audio.end()),
              received->bytes.end())
        << "the DAC didn't receive the stream as it was written";

    // The README's line that takes the wire bytes out of a recording gives them all, in order.
    const auto extract = readme_line("> wire.bin");
    ASSERT_TRUE(extract) << "the README gives no line that writes wire.bin";
    std::filesystem::rename(recording, runtime.folder.path() + "/received.bin");
    const std::string command = "cd '" + runtime.folder.path() + "' && " + *extract;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream wire(runtime.folder.path() + "/wire.bin", std::ios::binary);
    const std::vector<std::uint8_t> extracted{std::istreambuf_iterator<char>(wire), std::istreambuf_iterator<char>()};
    EXPECT_EQ(extracted, received->bytes);
}

// Started by systemd for its socket: the helper serves the socket it was passed, in the
// system domain, where the app insists on a helper that runs as root.
TEST(Program, ServesTheSocketSystemdPasses) {
    if (::geteuid() != 0) GTEST_SKIP() << "the system domain's helper runs as root";
    Runtime runtime;
    ::setenv("TESSALINE_SOCKET_DIR", runtime.folder.path().c_str(), 1);
    const std::string socket = runtime.folder.path() + "/" + std::string(helper_service);
    Process activator({"/usr/bin/systemd-socket-activate", "--seqpacket", "--listen=" + socket, HELPER_PROGRAM,
                     "--simulated"},
                    Errors::with_output());
    const auto until = testing::deadline();
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    Client client = Client::connect(std::string(helper_service), {20s, 20s});
    auto dac = client.dac();
    ASSERT_TRUE(dac && *dac) << (dac ? "no DAC" : helper_link::text(dac.error()));
    EXPECT_EQ((*dac)->name, "Simulated DAC");
    ASSERT_EQ(::kill(activator.pid(), SIGTERM), 0);  // the helper itself, in the activator's place
    EXPECT_TRUE(activator.wait_for_line("Tessaline: Done."));
    EXPECT_EQ(activator.wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the socket is systemd's to remove";
}

}  // namespace
}  // namespace helper
