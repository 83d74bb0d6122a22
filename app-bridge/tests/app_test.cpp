#include <app_bridge/app.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "helper_stand_in.hpp"

namespace app_bridge::testing {
namespace {

using namespace std::chrono_literals;
using app::App;
using app::Identity;
using app_core::check::Check;
using app_core::check::Code;
using helper_link::client::Client;
using helper_link::client::Deadlines;
using helper_link::message::Request;
using view::View;
namespace watch = runtime::watch;

const Identity identity{"Tessaline", "5a1f0c2e-0000-4000-8000-0000000000a1"};

bool eventually(const std::function<bool()>& ready, std::chrono::seconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void count_call(void* calls) { ++*static_cast<std::atomic<int>*>(calls); }

struct Launched {
    std::atomic<int> calls{0};
    std::optional<App> app;

    explicit Launched(Deadlines deadlines = {}) {
        auto launched = App::launch(identity, Client::connect_user(helper_link::testing::ScriptedHelper::service, deadlines),
                                    uac2::confirmed::Confirmed::parse(other_model), app::Notifier(&count_call, &calls));
        if (launched) app.emplace(std::move(*launched));
    }
};

TEST(App, RefusesAnIdentityThatCouldMisleadPlayers) {
    const std::vector<Identity> refused = {
        {"Tessaline", ""},
        {"Tessaline", "not-a-uuid"},
        {"Tessaline", "5a1f0c2e-0000-4000-8000-0000000000a1\r\nLOCATION: http://10.0.0.1/"},
        {"Tessaline", "5a1f0c2e-0000-4000-8000-0000000000ag"},
        {"Tessaline", "5a1f0c2e0000-4000-8000-0000000000a1-"},
        {"Tess\naline", identity.device_id},
        {"Tessaline\x7f", identity.device_id},
        {"Tessaline\xc2\x85", identity.device_id},  // U+0085, a C1 control
        {"Tessaline\xc3", identity.device_id},
    };
    for (const auto& who : refused) {
        auto launched = App::launch(who, Client::connect_user("com.brevantlabs.tessaline.none"), {},
                                    app::Notifier(&count_call, nullptr));
        ASSERT_FALSE(launched) << who.name << " " << who.device_id;
        EXPECT_EQ(launched.error(), std::errc::invalid_argument);
    }
    EXPECT_TRUE(app::is_uuid("5A1F0C2E-0000-4000-8000-0000000000A1"));
    EXPECT_TRUE(app::is_clean_name("Tessaline für Kopfhörer"));
}

TEST(App, StartsWithTheStartUpViewAndFollowsTheHelper) {
    HelperStandIn helper(std::nullopt);
    ASSERT_TRUE(helper.listening());
    Launched core;
    ASSERT_TRUE(core.app);
    // Until the watcher's first pass, and while the helper isn't asked yet.
    const auto start_up = core.app->view();
    EXPECT_EQ(start_up.dac, "Tessaline");
    EXPECT_EQ(core.app->report("header"), std::nullopt);

    helper.plug(dac());
    EXPECT_TRUE(eventually([&] { return core.app->view().dac == "Test DAC"; }));
    EXPECT_GE(core.calls, 1);
    std::move(*core.app).stop();
}

TEST(App, TheReportDescribesTheLastDacEvenAfterItWasUnplugged) {
    HelperStandIn helper(std::nullopt);
    Launched core;
    ASSERT_TRUE(core.app);
    // No DAC yet: the helper runs and says so.
    ASSERT_TRUE(eventually([&] { return core.app->view().state == View::State::NoDac; }));
    EXPECT_EQ(core.app->report("header"), std::nullopt);

    helper.plug(dac({44100, 48000}, uac2::testing::typical(), "Test\tDAC"));
    std::optional<std::string> report;
    EXPECT_TRUE(eventually([&] {
        report = core.app->report("Tessaline 1.0\nLinux");
        // The session's range comes with its next refresh.
        return report && report->find("Volume: -127.5 to 0 dB") != std::string::npos;
    })) << report.value_or("none");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->starts_with("Tessaline 1.0\nLinux\n\nDAC: Test DAC\nUSB: 1234:abcd, firmware 0001\n"
                                    "Clocks: 44100 48000\nVolume: -127.5 to 0 dB\nCheck: not done\n"
                                    "Remembered: nothing\n\nUSB description:\n"))
        << *report;

    helper.plug(std::nullopt);
    ASSERT_TRUE(eventually([&] { return core.app->view().state == View::State::NoDac; }));
    report = core.app->report("again");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->starts_with("again\n\nDAC: Test DAC\n")) << *report;
    std::move(*core.app).stop();
}

TEST(App, ReturningTheDacAsksTheHelperOnce) {
    HelperStandIn helper(dac());
    Launched core;
    ASSERT_TRUE(core.app);
    ASSERT_TRUE(eventually([&] { return core.app->view().dac == "Test DAC"; }));
    core.app->return_dac();
    EXPECT_TRUE(eventually([&] { return helper.count(HelperStandIn::kind<Request::ReturnDac>()) == 1; }));
    std::move(*core.app).stop();
    EXPECT_EQ(helper.count(HelperStandIn::kind<Request::ReturnDac>()), 1u);
}

// A listening socket at a port of this test's own network, or at its first port free.
struct Listening {
    explicit Listening(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0;
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening() { ::close(fd); }
    int fd;
    bool ok = false;
};

bool answers_at(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return connected;
}

// The tests run in a network namespace of their own, so the renderer's ports are theirs to
// take. Only a renderer away from its usual port says where it went.
TEST(App, SaysWhichPortTheRendererTookWhenItsFirstIsTaken) {
    struct Case {
        std::vector<std::uint16_t> taken;
        std::uint16_t port;
        std::string said;
    };
    const Case cases[] = {
        {{}, 49494, ""},
        {{49494}, 49495, "tessaline: port 49494 is taken, so players find the renderer at port 49495\n"},
        {{49494, 49495}, 49496, "tessaline: port 49494 is taken, so players find the renderer at port 49496\n"},
    };
    HelperStandIn helper(std::nullopt);
    ASSERT_TRUE(helper.listening());
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<Listening>> held;
        for (const auto port : c.taken) {
            held.push_back(std::make_unique<Listening>(port));
            ASSERT_TRUE(held.back()->ok) << port;
        }
        ::testing::internal::CaptureStderr();
        {
            Launched core;
            ASSERT_TRUE(core.app);
            EXPECT_TRUE(eventually([&] { return answers_at(c.port); })) << c.port;
            std::move(*core.app).stop();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    }
}

TEST(App, PendingApprovalShowsAtOnceWhileTheHelperCantBeReached) {
    helper_link::testing::TempFolder nobody;
    ::setenv("TESSALINE_SOCKET_DIR", nobody.path().c_str(), 1);
    Launched core;
    ASSERT_TRUE(core.app);
    core.app->needs_approval(true);
    EXPECT_TRUE(eventually([&] { return core.app->view().state == View::State::Setup; }));
    core.app->needs_approval(false);
    EXPECT_TRUE(eventually([&] { return core.app->view().state == View::State::NoHelper; }));
    std::move(*core.app).stop();
}

// A session stand-in for closing the check: it records the codes and, when it answers,
// removes the check on "close".
struct CheckLine {
    explicit CheckLine(bool answers) : answers(answers) {}
    void check(Code code) {
        codes.push_back(code);
        if (answers && code == Code::Close) channel.first.send(std::nullopt);
    }
    watch::Receiver<std::optional<Check>> check_value() const { return channel.second; }

    bool answers;
    std::vector<Code> codes;
    std::pair<watch::Sender<std::optional<Check>>, watch::Receiver<std::optional<Check>>> channel =
        watch::channel(std::optional<Check>{}, watch::on_write);
};

TEST(App, StoppingClosesAnOpenCheckOnceAndWaitsAtMostTheLimit) {
    CheckLine answering(true);
    answering.channel.first.send(Check{.results = {}, .stage = {0, 0}});
    EXPECT_TRUE(app::close_check(answering, 3600s));
    EXPECT_EQ(answering.codes, std::vector<Code>{Code::Close});

    CheckLine silent(false);
    silent.channel.first.send(Check{.results = {}, .stage = {4, 0}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(app::close_check(silent, 1s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.codes, std::vector<Code>{Code::Close});
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);

    CheckLine none(false);
    EXPECT_FALSE(app::close_check(none, 3600s));
    EXPECT_TRUE(none.codes.empty());
}

// Threads of this process by name.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// The watch thread is still inside a request to the helper (the session's first look
// at the DAC) when stop gives up waiting for it; it finishes later on its own, on what
// it holds, while the runtime that the App made is shut down. The sanitizers see any
// use of what stop released.
TEST(App, AWatchThreadThatOutlivesStopOwnsWhatItUses) {
    HelperStandIn helper(dac());
    helper.fall_silent();
    ASSERT_EQ(threads_named("watch"), 0);
    Launched core(Deadlines{.long_wait = 15000ms, .short_wait = 3000ms});
    ASSERT_TRUE(core.app);
    ASSERT_TRUE(eventually([&] { return threads_named("watch") == 1; }));
    std::move(*core.app).stop();
    EXPECT_EQ(threads_named("watch"), 1) << "the watch thread was to be held up past stop";
    EXPECT_EQ(core.calls, 0);
    EXPECT_TRUE(eventually([&] { return threads_named("watch") == 0; }, 60s));
}

// Stopping keeps its bound while requests to a helper that stopped answering them sit on a
// runtime worker (the session's refresh of the volume) and in the blocking pool (giving the
// DAC back), each with a wait far longer than that bound: stop leaves them to end on their
// own, on what they hold.
TEST(App, StopKeepsItsBoundWithRequestsHeldUpOnAWorkerAndInTheBlockingPool) {
    HelperStandIn helper(dac());
    Launched core(Deadlines{.long_wait = 60000ms, .short_wait = 2000ms});
    ASSERT_TRUE(core.app);
    ASSERT_TRUE(eventually([&] { return core.app->view().state == View::State::Ready; }));
    const auto volume = HelperStandIn::kind<Request::Volume>();
    const auto give_back = HelperStandIn::kind<Request::ReturnDac>();
    helper.hold(volume);
    helper.hold(give_back);
    const auto asked = helper.count(volume);
    ASSERT_TRUE(eventually([&] { return helper.count(volume) > asked; }));  // the next refresh
    core.app->return_dac();
    const auto start = std::chrono::steady_clock::now();
    std::move(*core.app).stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 15s) << "stop waited for the requests";
    EXPECT_EQ(helper.count(give_back), 0u) << "the give-back went before the volume it waited behind";
}

}  // namespace
}  // namespace app_bridge::testing
