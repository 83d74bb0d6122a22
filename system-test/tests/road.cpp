/*
 * Starts the helper, the core's program and a Node.js player as child processes in a network
 * namespace and gives tests the means to drive them. Commands go to the children as lines of text;
 * the core's lines are gathered by a thread in Views, while the player's answers are read by the
 * call that asked. Road brings the parts up in a fixed order, each step relying on the one before,
 * and records a problem when one fails. OnTheRoad wraps a Road as a test fixture and prints the
 * log and views after a failure.
 */
#include "road.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "discover.hpp"

namespace system_test {

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// ---- Views

Views::Views(Process& core) : core_(core), reader_([this] { read(); }) {}

// The join has to happen after the lock is released, because read() takes the same mutex to see
// ending_. It can take about 200 ms, the time read() may be waiting for a line.
Views::~Views() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    reader_.join();
}

void Views::read() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (ending_) return;
        }
        // Read without the mutex, so that waiting for output doesn't block the tests' calls; the
        // time limit brings the loop back to ending_.
        const auto line = core_.line(200ms);
        if (!line) continue;
        std::lock_guard lock(mutex_);
        if (*line == "stopped") {
            stopped_ = true;
        } else {
            // Parsing without exceptions: a line that isn't JSON is dropped instead of ending the
            // thread.
            auto view = Json::parse(*line, nullptr, false);
            if (!view.is_discarded()) views_.push_back(std::move(view));
        }
        changed_.notify_all();
    }
}

// The search starts at next_, which is the view found last, so the same view can match again. A
// miss moves next_ to the latest view, and older ones are then out of reach: after ready, playing,
// paused, a failed search leaves only paused to look at. The predicate runs with the mutex held,
// so it must not call back into Views.
std::optional<Json> Views::wait_for(const std::function<bool(const Json&)>& wanted, std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    const auto find = [&]() -> std::optional<Json> {
        for (std::size_t i = next_; i < views_.size(); ++i) {
            if (wanted(views_[i])) {
                next_ = i;
                return views_[i];
            }
        }
        // None of those; the latest still counts, as the view of now.
        if (!views_.empty()) next_ = views_.size() - 1;
        return std::nullopt;
    };
    const auto until = Clock::now() + within;
    for (;;) {
        if (auto found = find()) return found;
        // A last look after the timeout catches a view that arrived just as time ran out.
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) return find();
    }
}

std::optional<Json> Views::wait_for_state(const std::string& state, std::chrono::seconds within) {
    return wait_for([&](const Json& view) { return view.value("state", "") == state; }, within);
}

// Repeats in a row count once: ready, playing, playing, paused gives ready, playing, paused.
// Counting starts at the marked view, which is included.
std::vector<std::string> Views::states() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> states;
    for (std::size_t i = mark_; i < views_.size(); ++i) {
        const auto state = views_[i].value("state", "");
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    return states;
}

void Views::mark() {
    std::lock_guard lock(mutex_);
    mark_ = next_;
}

std::optional<Json> Views::latest() const {
    std::lock_guard lock(mutex_);
    if (views_.empty()) return std::nullopt;
    return views_.back();
}

bool Views::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// ---- Helper

Helper::Helper(std::string folder, std::vector<std::uint32_t> rates)
    : folder_(std::move(folder)), rates_(std::move(rates)) {}

void Helper::start() {
    std::vector<std::string> args{SYSTEM_TEST_HELPER};
    // Without rates the option is left out altogether; with 44100 and 48000 it reads
    // --rates=44100,48000.
    if (!rates_.empty()) {
        std::string list;
        for (auto rate : rates_) list += (list.empty() ? "" : ",") + std::to_string(rate);
        args.push_back("--rates=" + list);
    }
    args.push_back("--user");
    // Each start records to a path of its own, beginning with received-1, so a restarted helper
    // doesn't write over the earlier recording. finish() reads the one of the latest start.
    args.push_back("--simulated=" + folder_ + "/received-" + std::to_string(++starts_));
    // A group of its own, as a helper that systemd or the app starts is out of the test runner's
    // job: the kernel hangs up a group with a stopped member once its last parent outside it
    // ends (SIGHUP, then SIGCONT), as when the shell job that runs the tests ends while a test
    // has stopped the helper, and the helper quits on SIGHUP.
    process_ = std::make_unique<Process>(args, util::testing::Errors::appended_to(folder_ + "/helper.log"),
                                         util::testing::Group::its_own);
}

void Helper::kill() {
    if (!process_) return;
    ::kill(process_->pid(), SIGKILL);
    process_->wait();
}

void Helper::freeze() {
    if (process_) ::kill(process_->pid(), SIGSTOP);
}

void Helper::thaw() {
    if (process_) ::kill(process_->pid(), SIGCONT);
}

void Helper::send(const std::string& line) {
    if (process_) process_->send(line);
}

// The helper must have exited before its recording is read, or the end could still be missing. A
// recording that can't be read becomes an empty one, which shows up in the comparison as
// "nothing".
Heard Helper::finish() {
    if (process_) {
        ::kill(process_->pid(), SIGTERM);
        EXPECT_EQ(process_->wait(), 0) << "the helper didn't end in order";
    }
    auto recording = usb_engine::sim::read_recording(folder_ + "/received-" + std::to_string(starts_));
    return Heard(recording ? std::move(*recording) : usb_engine::sim::Recording{});
}

std::string Helper::log() const { return read_file(folder_ + "/helper.log"); }

// ---- Core

Core::Core(const std::string& confirmed)
    : process_({SYSTEM_TEST_CORE, Road::udn, confirmed}), views_(std::make_unique<Views>(process_)) {}

Core::~Core() {
    // bridge_stop in order; the process is ended in any case when it takes too long.
    process_.send("quit");
    const auto until = Clock::now() + 20s;
    while (!views_->stopped() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    const bool stopped = views_->stopped();
    // The reader thread uses process_, so it is joined before the process is waited for.
    views_.reset();
    EXPECT_TRUE(stopped) << "bridge_stop didn't return";
    if (stopped) {
        EXPECT_EQ(process_.wait(), 0) << "the core's program failed";
    }
}

void Core::send(const std::string& line) { process_.send(line); }

// ---- Player

Player::Player(std::string folder, const std::string& location)
    : folder_(std::move(folder)), process_({"node", SYSTEM_TEST_PLAYER, folder_, location}) {
    write_file(folder_ + "/types.json", std::vector<std::uint8_t>{'{', '}'});
    // The player's first line carries the base URL that serve() puts before each track's name.
    // Without it base_ stays as it was.
    const auto first = process_.line(30s);
    if (!first) return;
    auto said = Json::parse(*first, nullptr, false);
    if (said.is_object() && said.contains("base")) base_ = said["base"];
}

// The track is written before types.json names it, so an entry never precedes its file. types_
// keeps the earlier tracks, so a second call leaves the first track's entry in place; the same
// name replaces it.
std::string Player::serve(const Track& track, std::optional<std::size_t> cut) {
    write_file(folder_ + "/" + track.name, track.file);
    Json entry{{"type", track.type}};
    if (cut) entry["cut"] = *cut;
    types_[track.name] = entry;
    // Whole or not at all, for a server that may be reading it.
    const auto text = Json(types_).dump();
    write_file(folder_ + "/types.json.new", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::filesystem::rename(folder_ + "/types.json.new", folder_ + "/types.json");
    return base_ + track.name;
}

// Sends one line such as {"call":["AVTransport","Play",{"InstanceID":0,"Speed":"1"}]} and reads
// one line back. Answers are paired with calls by order alone, so calls must not overlap. Silence
// or unreadable text comes back as a fault, so callers can simply test for "ok".
Json Player::call(const std::string& service, const std::string& action, Json arguments) {
    process_.send(Json{{"call", {service, action, std::move(arguments)}}}.dump());
    const auto answer = process_.line(60s);
    if (!answer) return Json{{"fault", 0}, {"text", "the player didn't answer"}};
    auto parsed = Json::parse(*answer, nullptr, false);
    return parsed.is_discarded() ? Json{{"fault", 0}, {"text", *answer}} : parsed;
}

Json Player::avt(const std::string& action, Json arguments) {
    arguments["InstanceID"] = 0;
    return call("AVTransport", action, std::move(arguments));
}

Json Player::load(const std::string& url) {
    return avt("SetAVTransportURI", {{"CurrentURI", url}, {"CurrentURIMetaData", ""}});
}

// A fault is returned as it is; it has no CurrentTransportState, so callers that read the state
// with a default see an empty string.
Json Player::transport() {
    auto info = avt("GetTransportInfo");
    return info.contains("ok") ? info["ok"] : info;
}

// Looks at the state of the moment, at least once: waiting for STOPPED before playback has begun
// succeeds immediately. The limit is checked between polls, so a slow answer can stretch it.
std::optional<Json> Player::wait_for_transport(const std::string& state, std::chrono::seconds within) {
    const auto until = Clock::now() + within;
    do {
        auto info = transport();
        if (info.value("CurrentTransportState", "") == state) return info;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < until);
    return std::nullopt;
}

// With formats true it waits for a Sink list that isn't empty, with false for an empty one.
bool Player::wait_for_sink(bool formats, std::chrono::seconds within) {
    const auto until = Clock::now() + within;
    do {
        const auto info = call("ConnectionManager", "GetProtocolInfo");
        if (info.contains("ok") && info["ok"].value("Sink", "").empty() != formats) return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < until);
    return false;
}

bool Player::wait_for_position(int seconds, std::chrono::seconds within) {
    const auto until = Clock::now() + within;
    do {
        auto position = avt("GetPositionInfo");
        // RelTime is H:MM:SS.
        const std::string rel = position.contains("ok") ? position["ok"].value("RelTime", "") : "";
        int h = 0, m = 0, s = 0;
        // 0:01:05 counts as 65 seconds. Text that isn't a time fails the scan and is polled again.
        // At least, not exactly, because a poll may miss a given second.
        if (std::sscanf(rel.c_str(), "%d:%d:%d", &h, &m, &s) == 3 && h * 3600 + m * 60 + s >= seconds) return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < until);
    return false;
}

// ---- Road

Road::Road(const Setting& setting) : helper(folder.path(), setting.rates) {
    // Each early return leaves ready_ unset and the reason in problem_; core and player may then
    // still be null.
    if (!network.ok()) {
        problem_ = "no network namespace";
        return;
    }
    // Each road's own runtime folder, so its helper's socket is its own; and a system
    // bus that isn't there, so that the helper touches nothing of the machine's.
    const auto runtime = folder.path() + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::unsetenv("TESSALINE_SOCKET_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder.path() + "/no-bus").c_str(), 1);
    ::setenv("TESSALINE_HELPER_DOMAIN", "user", 1);
    ::setenv("NODE_PATH", SYSTEM_TEST_NODE_MODULES, 1);
    // A child that ended must not end the test when it is written to.
    ::signal(SIGPIPE, SIG_IGN);

    // Children inherit the environment when they start, so the variables above have to be set by
    // now.
    helper.start();
    core = std::make_unique<Core>(setting.confirmed);
    if (!core->views().wait_for_state("ready")) {
        problem_ = "the core never showed the DAC ready";
        return;
    }
    // From here states() begins with the ready view just found, without what the core showed while
    // starting.
    core->views().mark();
    const auto location = upnp_renderer::testing::discover(udn);
    if (!location) {
        problem_ = "gssdp-discover never found the renderer";
        return;
    }
    const auto tracks = folder.path() + "/tracks";
    std::filesystem::create_directory(tracks);
    player = std::make_unique<Player>(tracks, *location);
    ready_ = true;
}

// Gives the reason to skip when the machine lacks something the tests need. What fails after these
// checks, while a Road is set up, is a test failure instead.
std::optional<std::string> missing() {
    if (!upnp_renderer::testing::OwnNetwork::possible()) return "needs root and iproute2 for a network namespace";
    if (!util::testing::installed("node") || !util::testing::installed("gssdp-discover")) {
        return "needs Node.js and gupnp-tools (scripts/setup --tests)";
    }
    if (!std::filesystem::exists(std::string(SYSTEM_TEST_NODE_MODULES) + "/upnp-device-client")) {
        return "run scripts/setup --tests to install the test's npm packages";
    }
    return std::nullopt;
}

}  // namespace system_test

namespace system_test {

// Skipping returns before a Road is made, so road stays null and TearDown has to check for it.
void OnTheRoad::SetUp() {
    if (auto why = missing()) GTEST_SKIP() << *why;
    road = std::make_unique<Road>(setting());
    ASSERT_TRUE(road->ready()) << road->problem() << "\n" << road->helper.log();
}

void OnTheRoad::TearDown() {
    if (!HasFailure() || !road) return;
    std::cerr << "The helper's log:\n" << road->helper.log();
    if (!road->core) return;
    std::cerr << "The view's states:";
    for (const auto& state : views().states()) std::cerr << " " << state;
    if (const auto last = views().latest()) std::cerr << "\nThe last view: " << last->dump();
    std::cerr << "\n";
}

// A failed load is returned without trying Play, so the caller sees the first fault.
Json OnTheRoad::play(const Track& track) {
    const auto loaded = player().load(player().serve(track));
    if (!loaded.contains("ok")) return loaded;
    return player().avt("Play", {{"Speed", "1"}});
}

// A failed assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void OnTheRoad::play_a_second(const Track& track) {
    ASSERT_EQ(play(track), Json({{"ok", Json::object()}}));
    ASSERT_TRUE(views().wait_for_state("playing"));
    ASSERT_TRUE(player().wait_for_position(1));
}

// Plays what is already loaded. STOPPED is awaited last, since a stop from before Play would
// satisfy that wait at once.
void OnTheRoad::play_again_to_the_end() {
    ASSERT_EQ(player().avt("Play", {{"Speed", "1"}}), Json({{"ok", Json::object()}}));
    ASSERT_TRUE(views().wait_for_state("playing"));
    ASSERT_TRUE(player().wait_for_transport("STOPPED"));
}

}  // namespace system_test
