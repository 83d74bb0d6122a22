/*
 * Implements the C bridge functions on top of one process-wide state, so that tests can script
 * what the core answers and read back how it was called. Published views pass through a queue to
 * the watch thread, which stores each as the current view and then calls the change callback.
 * Starting creates that thread; stopping first drops the callback, then ends and joins the thread.
 * Two locks split the state: one for the script, the records and the queue, the other held while
 * the callback runs, so that the callback can itself call back into the bridge.
 */
#include "support/fake_core.hpp"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

// Only the address counts: State::core is the one handle that start gives out, and calls compare
// against it.
struct BridgeCore {
    int unused;
};

namespace tray_app::testing {

struct FakeCore::State {
    mutable std::mutex mutex;
    // Shared by the watch thread, start, stop and the waiting tests. Each wait therefore has its
    // own condition, and changes use notify_all, since notify_one could wake a thread waiting for
    // something else.
    std::condition_variable wake;

    bool failStart = false;
    std::optional<std::string> atStart;
    std::optional<std::string> view;
    std::optional<std::string> report;
    bool stopHeld = false;
    bool stopEntered = false;
    bool stopped = false;

    BridgeCore core{};
    BridgeCore* running = nullptr;
    std::optional<StartCall> started;
    std::vector<std::string> checks;
    std::vector<bool> approvals;
    int returns = 0;
    int viewReads = 0;
    int stops = 0;
    std::thread::id stopThread;
    std::set<std::thread::id> callers;
    std::set<char*> textsOut;
    std::vector<std::string> misuses;

    // The watch thread and its queue; the callback is called under its own lock.
    std::thread watch;
    bool quitting = false;
    std::deque<std::string> toPublish;
    // The queue is already empty while the last callback still runs; this count lets waiters see
    // that work as unfinished.
    int callingBack = 0;
    std::mutex callbackMutex;
    BridgeChanged changed = nullptr;
    void* context = nullptr;

    // Under `mutex`.
    bool isRunning(BridgeCore* core, const char* call) {
        // Noted before the handle is checked, so a refused call still leaves its thread in the
        // record. A null handle is refused without counting as a misuse.
        callers.insert(std::this_thread::get_id());
        if (core && core == running) return true;
        if (core) misuses.push_back(std::string(call) + " with a handle that is not running");
        return false;
    }

    // Called with `mutex` held. Copies the terminator too, so "ok" takes 3 bytes. The set of
    // addresses is what lets freeText tell its own texts from others.
    char* handOut(const std::string& text) {
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(copy, text.c_str(), text.size() + 1);
        textsOut.insert(copy);
        return copy;
    }

    void callBack() {
        // Held for the whole callback, which makes stop wait for it. The callback must not call
        // bridge_stop with the running handle, as that would lock this mutex again on the same
        // thread.
        std::lock_guard lock(callbackMutex);
        if (changed) changed(context);
    }

    void runWatch() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return quitting || !toPublish.empty(); });
            // Quitting goes before the queue: views still waiting are not published.
            if (quitting) return;
            view = std::move(toPublish.front());
            toPublish.pop_front();
            // Counted before the lock is let go, so no waiter can find the queue empty and nothing
            // running in between. The lock must be free during the callback, because bridge_view
            // takes it.
            ++callingBack;
            lock.unlock();
            callBack();
            lock.lock();
            --callingBack;
            wake.notify_all();
        }
    }
};

FakeCore& FakeCore::get() {
    static FakeCore fake;
    return fake;
}

// One State for the process, made on first use. Const readers get it as mutable because they have
// to lock its mutex.
FakeCore::State& FakeCore::state() const {
    static State state;
    return state;
}

void FakeCore::reset() {
    State& s = state();
    // A test may end without bridge_stop. Its thread has to be joined here, since assigning a new
    // one to a joinable std::thread in start would terminate the process.
    if (s.watch.joinable()) {
        {
            std::lock_guard lock(s.mutex);
            s.quitting = true;
        }
        s.wake.notify_all();
        // Joined with the mutex free: the watch needs it to see `quitting` and to finish a
        // callback.
        s.watch.join();
    }
    std::lock_guard lock(s.mutex);
    // Texts that were never given back are freed before the set forgets them; pointers a test
    // still holds are dead after this.
    for (char* text : s.textsOut) std::free(text);
    s.failStart = false;
    s.atStart.reset();
    s.view.reset();
    s.report.reset();
    s.stopHeld = s.stopEntered = s.stopped = false;
    s.running = nullptr;
    s.started.reset();
    s.checks.clear();
    s.approvals.clear();
    s.returns = s.viewReads = s.stops = 0;
    s.stopThread = {};
    s.callers.clear();
    s.textsOut.clear();
    s.misuses.clear();
    s.quitting = false;
    s.toPublish.clear();
    s.callingBack = 0;
    s.changed = nullptr;
    s.context = nullptr;
}

void FakeCore::failStart() {
    std::lock_guard lock(state().mutex);
    state().failStart = true;
}

void FakeCore::setView(std::optional<std::string> json) {
    std::lock_guard lock(state().mutex);
    state().view = std::move(json);
}

void FakeCore::publishAtStart(std::string json) {
    std::lock_guard lock(state().mutex);
    state().atStart = std::move(json);
}

void FakeCore::setReport(std::optional<std::string> text) {
    std::lock_guard lock(state().mutex);
    state().report = std::move(text);
}

void FakeCore::publish(std::string json) {
    {
        std::lock_guard lock(state().mutex);
        state().toPublish.push_back(std::move(json));
    }
    state().wake.notify_all();
}

// True at once if nothing is queued or running, false when time runs out. Views published before a
// start stay queued until there is a watch thread.
bool FakeCore::waitPublished(std::chrono::milliseconds within) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.wake.wait_for(lock, within, [&s] { return s.toPublish.empty() && s.callingBack == 0; });
}

void FakeCore::holdStop() {
    std::lock_guard lock(state().mutex);
    state().stopHeld = true;
}

void FakeCore::releaseStop() {
    {
        std::lock_guard lock(state().mutex);
        state().stopHeld = false;
    }
    state().wake.notify_all();
}

// This flag and the one for waitStopped stay set until reset, so after a second start in the same
// test they still tell of the first stop.
bool FakeCore::waitStopEntered(std::chrono::milliseconds within) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.wake.wait_for(lock, within, [&s] { return s.stopEntered; });
}

bool FakeCore::waitStopped(std::chrono::milliseconds within) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.wake.wait_for(lock, within, [&s] { return s.stopped; });
}

std::optional<StartCall> FakeCore::started() const {
    std::lock_guard lock(state().mutex);
    return state().started;
}

std::vector<std::string> FakeCore::checks() const {
    std::lock_guard lock(state().mutex);
    return state().checks;
}

std::vector<bool> FakeCore::approvals() const {
    std::lock_guard lock(state().mutex);
    return state().approvals;
}

int FakeCore::returns() const {
    std::lock_guard lock(state().mutex);
    return state().returns;
}

int FakeCore::viewReads() const {
    std::lock_guard lock(state().mutex);
    return state().viewReads;
}

int FakeCore::stops() const {
    std::lock_guard lock(state().mutex);
    return state().stops;
}

std::thread::id FakeCore::stopThread() const {
    std::lock_guard lock(state().mutex);
    return state().stopThread;
}

std::set<std::thread::id> FakeCore::callers() const {
    std::lock_guard lock(state().mutex);
    return state().callers;
}

std::size_t FakeCore::textsOut() const {
    std::lock_guard lock(state().mutex);
    return state().textsOut.size();
}

std::vector<std::string> FakeCore::misuses() const {
    std::lock_guard lock(state().mutex);
    return state().misuses;
}

BridgeCore* FakeCore::start(const char* name, const char* deviceID, const char* confirmed, BridgeChanged changed,
                            void* context) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.callers.insert(std::this_thread::get_id());
    if (s.running) s.misuses.push_back("bridge_start while a core runs");
    // A null context is allowed, the other pointers must be set. A refused start leaves `started`
    // as it was.
    if (!name || !deviceID || !confirmed || !changed || s.failStart || s.running) return nullptr;
    s.started = StartCall{name, deviceID, confirmed, context};
    {
        // The only place that takes callbackMutex while holding `mutex`. A callback that calls
        // bridge_view takes them in the opposite order, but no watch thread runs yet.
        std::lock_guard callback(s.callbackMutex);
        s.changed = changed;
        s.context = context;
    }
    // Set before the watch can call back, so a callback during start can already read the view
    // with this handle.
    s.running = &s.core;
    s.quitting = false;
    s.watch = std::thread([&s] { s.runWatch(); });
    if (s.atStart) {
        s.toPublish.push_back(*s.atStart);
        s.wake.notify_all();
        // Waiting releases the mutex, which the new thread needs to begin. The callback must not
        // wait for the thread that called start, or neither would go on.
        s.wake.wait(lock, [&s] { return s.toPublish.empty() && s.callingBack == 0; });
    }
    return s.running;
}

void FakeCore::stop(BridgeCore* core) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Counts each call, also those with a null or wrong handle, which then change nothing
        // more.
        ++s.stops;
        s.stopThread = std::this_thread::get_id();
        if (!core) return;
        if (core != s.running) {
            s.misuses.push_back("bridge_stop with a handle that is not running");
            return;
        }
    }
    {
        // Waits for a callback that runs now, as the real core does.
        std::lock_guard callback(s.callbackMutex);
        s.changed = nullptr;
        s.context = nullptr;
    }
    std::unique_lock lock(s.mutex);
    // Set only after the callback is gone, so a test that has seen it knows that no more callbacks
    // come. Views published while stop is held are still stored.
    s.stopEntered = true;
    s.wake.notify_all();
    // Long enough for any loaded machine; a test that never releases fails instead of hanging.
    if (!s.wake.wait_for(lock, std::chrono::seconds(60), [&s] { return !s.stopHeld; })) {
        s.misuses.push_back("bridge_stop was held and never released");
    }
    s.quitting = true;
    s.wake.notify_all();
    lock.unlock();
    // The watch needs the mutex to see `quitting`, hence the unlock before. The handle stays valid
    // until the join is done, so other calls during a held stop are accepted.
    s.watch.join();
    lock.lock();
    s.running = nullptr;
    s.stopped = true;
    s.wake.notify_all();
}

char* FakeCore::view(BridgeCore* core) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.isRunning(core, "bridge_view")) return nullptr;
    // Counts reads with the running handle, including those that find no view and return null.
    ++s.viewReads;
    return s.view ? s.handOut(*s.view) : nullptr;
}

void FakeCore::freeText(char* text) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.callers.insert(std::this_thread::get_id());
    if (!text) return;
    // Nothing is erased for a text already given back or never handed out; it is noted and not
    // passed to free.
    if (s.textsOut.erase(text) == 0) {
        s.misuses.push_back("bridge_free_text with a text that is not out");
        return;
    }
    std::free(text);
}

void FakeCore::check(BridgeCore* core, const char* word) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The handle is checked first, so a wrong one is noted even if the word is null.
    if (s.isRunning(core, "bridge_check") && word) s.checks.emplace_back(word);
}

char* FakeCore::report(BridgeCore* core, const char* header) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.isRunning(core, "bridge_report") || !header || !s.report) return nullptr;
    // Header "A" and report "b" give "A\nb", which the caller gives back through bridge_free_text.
    return s.handOut(std::string(header) + "\n" + *s.report);
}

void FakeCore::returnDac(BridgeCore* core) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.isRunning(core, "bridge_return_dac")) ++s.returns;
}

void FakeCore::needsApproval(BridgeCore* core, bool needs) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.isRunning(core, "bridge_needs_approval")) s.approvals.push_back(needs);
}

}  // namespace tray_app::testing

using tray_app::testing::FakeCore;

extern "C" {

// C linkage gives these the plain names that the front end calls; each passes its arguments on
// unchanged.
BridgeCore* bridge_start(const char* name, const char* device_id, const char* confirmed, BridgeChanged changed,
                         void* context) {
    return FakeCore::get().start(name, device_id, confirmed, changed, context);
}
void bridge_stop(BridgeCore* core) { FakeCore::get().stop(core); }
char* bridge_view(BridgeCore* core) { return FakeCore::get().view(core); }
void bridge_free_text(char* text) { FakeCore::get().freeText(text); }
void bridge_check(BridgeCore* core, const char* word) { FakeCore::get().check(core, word); }
char* bridge_report(BridgeCore* core, const char* header) { return FakeCore::get().report(core, header); }
void bridge_return_dac(BridgeCore* core) { FakeCore::get().returnDac(core); }
void bridge_needs_approval(BridgeCore* core, bool needs) { FakeCore::get().needsApproval(core, needs); }
}
