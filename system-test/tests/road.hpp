#pragma once

// One road of the product, as its users run it, in a network namespace of the test's own:
// the helper program on its simulated DAC recording every byte the DAC receives, the core
// behind its C interface in a program of its own that prints the view on every change,
// and a player (a real UPnP control point with its own HTTP server for the tracks) that
// found the renderer by SSDP. Each piece is a real process; the test drives them through
// their own doors (the player's actions, the core's C calls, the helper's signals and the
// simulated DAC's plug) and reads what each shows.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <util/testing/process.hpp>

#include "heard.hpp"
#include "own_network.hpp"
#include "scripted_helper.hpp"
#include "tracks.hpp"

namespace system_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using util::testing::Process;

// Every view the core printed, in order, read by a thread of its own so that the core
// never waits for the test.
class Views {
public:
    explicit Views(Process& core);
    ~Views();
    Views(const Views&) = delete;
    Views& operator=(const Views&) = delete;

    // The first view, from the one the previous wait found on, for which `wanted` holds;
    // none when none came within the time.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& wanted, std::chrono::seconds within = 30s);
    std::optional<Json> wait_for_state(const std::string& state, std::chrono::seconds within = 30s);
    // The states of the views since the one the last wait found when marked, each once
    // where it repeats.
    std::vector<std::string> states() const;
    void mark();
    bool stopped() const;  // the core said it stopped
    std::optional<Json> latest() const;

private:
    void read();

    Process& core_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> views_;
    std::size_t next_ = 0;
    std::size_t mark_ = 0;
    bool stopped_ = false;
    bool ending_ = false;
    std::thread reader_;
};

// The helper program; each start records to a file of its own.
class Helper {
public:
    Helper(std::string folder, std::vector<std::uint32_t> rates);

    void start();
    void kill();                           // SIGKILL, as a crash
    void freeze();                         // SIGSTOP, as a scheduler or a debugger stops it
    void thaw();                           // SIGCONT
    void send(const std::string& line);    // "unplug" or "plug"
    // Ends it as a quit signal does and reads what the DAC received since the last start.
    Heard finish();
    std::string log() const;

private:
    std::string folder_;
    std::vector<std::uint32_t> rates_;
    int starts_ = 0;
    std::unique_ptr<Process> process_;
};

class Core {
public:
    Core(const std::string& confirmed);
    ~Core();

    void send(const std::string& line);  // "check WORD", "return"

    Views& views() { return *views_; }

private:
    Process process_;
    std::unique_ptr<Views> views_;
};

// The player: serves tracks and controls the renderer.
class Player {
public:
    Player(std::string folder, const std::string& location);

    // Serves the track, the connection cut after `cut` bytes of its body when given.
    std::string serve(const Track& track, std::optional<std::size_t> cut = std::nullopt);

    // One action: {"ok": outputs} or {"fault": code, "text": description}.
    Json call(const std::string& service, const std::string& action, Json arguments = Json::object());
    Json avt(const std::string& action, Json arguments = Json::object());  // of AVTransport, instance 0
    // SetAVTransportURI of a served track; success or the fault.
    Json load(const std::string& url);
    Json transport();  // GetTransportInfo's outputs
    // Waits until the transport state is `state`; its info then, or none.
    std::optional<Json> wait_for_transport(const std::string& state, std::chrono::seconds within = 30s);
    // Waits until the renderer offers formats (a DAC is there) or none.
    bool wait_for_sink(bool formats, std::chrono::seconds within = 30s);
    // Waits until the position of the track being heard is at least `seconds`.
    bool wait_for_position(int seconds, std::chrono::seconds within = 30s);

private:
    std::string folder_;
    std::map<std::string, Json> types_;
    Process process_;
    std::string base_;
};

struct Setting {
    std::string confirmed;               // the core's confirmed list
    std::vector<std::uint32_t> rates;    // the simulated DAC's clock rates; the default ones when empty
};

class Road {
public:
    static constexpr const char* udn = "5a1f0c2e-0000-4000-8000-00000000005e";

    explicit Road(const Setting& setting = {});

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }

    upnp_renderer::testing::OwnNetwork network;
    helper_link::testing::TempFolder folder;
    Helper helper;
    std::unique_ptr<Core> core;
    std::unique_ptr<Player> player;

private:
    bool ready_ = false;
    std::string problem_;
};

// Why the system test can't run here, or none.
std::optional<std::string> missing();

// A case on a road of its own, skipped where no road can be built; the helper's log goes
// with a failure.
class OnTheRoad : public ::testing::Test {
protected:
    virtual Setting setting() const { return {}; }
    void SetUp() override;
    void TearDown() override;

    Player& player() { return *road->player; }
    Views& views() { return road->core->views(); }
    // Loads the served track and plays it; Play's answer.
    Json play(const Track& track);
    // Plays the track until it has played for a second, so that what follows lands in
    // its middle.
    void play_a_second(const Track& track);
    // Play once more, and the track to its end.
    void play_again_to_the_end();

    std::unique_ptr<Road> road;
};

}  // namespace system_test
