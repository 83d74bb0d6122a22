#pragma once

// A fake core behind the core's C interface, for testing the front end without one. Its
// "watch" thread calls the change callback the way the real core's does: under the
// callback's lock, never after bridge_stop has returned. It counts every text that it
// hands out and notes every misuse (a text freed twice or not its own, a call with a
// handle that is not the running one) instead of crashing on it.

#include <app_bridge/ffi.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tray_app::testing {

struct StartCall {
    std::string name;
    std::string deviceID;
    std::string confirmed;
    void* context;
};

class FakeCore {
public:
    // The one fake of the process, as it was left; `reset` before each test.
    static FakeCore& get();
    void reset();

    // Scripting.
    void failStart();
    // What bridge_view returns from now on; none gives null.
    void setView(std::optional<std::string> json);
    // Also at start: the watch thread publishes `json` and calls back before bridge_start returns.
    void publishAtStart(std::string json);
    void setReport(std::optional<std::string> text);
    // From the watch thread: sets the view, then calls back; queued, returns at once.
    void publish(std::string json);
    // Waits until everything published has been called back.
    bool waitPublished(std::chrono::milliseconds within = std::chrono::seconds(30));
    // bridge_stop waits, after dropping the callback, until released.
    void holdStop();
    void releaseStop();
    bool waitStopEntered(std::chrono::milliseconds within = std::chrono::seconds(30));
    bool waitStopped(std::chrono::milliseconds within = std::chrono::seconds(30));

    // What happened.
    std::optional<StartCall> started() const;
    std::vector<std::string> checks() const;
    std::vector<bool> approvals() const;
    int returns() const;
    int viewReads() const;
    int stops() const;
    std::thread::id stopThread() const;
    // The threads that made every call but bridge_stop.
    std::set<std::thread::id> callers() const;
    std::size_t textsOut() const;
    std::vector<std::string> misuses() const;

    // The C interface's side, called by its functions.
    BridgeCore* start(const char* name, const char* deviceID, const char* confirmed, BridgeChanged changed,
                      void* context);
    void stop(BridgeCore* core);
    char* view(BridgeCore* core);
    void freeText(char* text);
    void check(BridgeCore* core, const char* word);
    char* report(BridgeCore* core, const char* header);
    void returnDac(BridgeCore* core);
    void needsApproval(BridgeCore* core, bool needs);

private:
    FakeCore() = default;
    struct State;
    State& state() const;
};

}  // namespace tray_app::testing
