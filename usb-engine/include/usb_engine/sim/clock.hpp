#pragma once

// The simulation's time base, in one of two modes.
//
// Real time follows the system's steady clock; scheduled actions run on a timer thread of
// the clock's own. This is for running the helper without hardware.
//
// Virtual time is a discrete-event clock for tests: it stands still while anyone who
// matters is busy and jumps to the next deadline or scheduled action once everybody
// waits, so a minute of streaming runs in milliseconds and always the same way.
// Who matters: the members, i.e. the threads that own an event source (the stream
// thread) or hold a `Member` guard (a test thread that wants its own steps to happen
// at fixed moments). Time advances when every member is inside a wait of this clock;
// with no members, a thread that waits advances it itself. A member must not block
// outside the clock (a join, a lock held by a waiting thread): release the `Member`
// guard first. Scheduled actions run on the thread that advances the clock, never with
// the clock's lock held, so they may call into the simulation.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "usb_engine/host.hpp"

namespace usb_engine::sim {

enum class Time { virtual_time, real_time };

class Clock final : public host::Clock {
public:
    // Completions waiting for one thread's event wait.
    class Mailbox {
        friend class Clock;
        std::deque<std::function<void()>> items_;
    };

    // Counts the current thread as a member while it lives (virtual time only).
    class Member {
    public:
        explicit Member(Clock& clock);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

    private:
        Clock& clock_;
    };

    explicit Clock(Time mode);
    ~Clock() override;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    Time mode() const { return mode_; }
    std::chrono::nanoseconds now() override;
    void sleep_for(std::chrono::nanoseconds duration) override;

    // Runs `action` once the clock has reached `at`; actions due at the same moment run
    // in the order they were scheduled.
    void schedule(std::chrono::nanoseconds at, std::function<void()> action);

    // Queues `item` for the thread waiting on `box`.
    void post(Mailbox& box, std::function<void()> item);
    // Waits up to `timeout` for an item of `box` and runs it on this thread; true when one
    // ran.
    bool wait(Mailbox& box, std::chrono::nanoseconds timeout);

    // What `Member` does, for a given thread (an event source on its creating thread).
    void join_members(std::thread::id thread = std::this_thread::get_id());
    void leave_members(std::thread::id thread = std::this_thread::get_id());

private:
    struct Waiter {
        std::chrono::nanoseconds deadline;
        Mailbox* box;
        bool member;
    };

    bool ready(const Waiter& waiter) const;
    bool wait_for(Mailbox* box, std::chrono::nanoseconds deadline);
    void advance(std::unique_lock<std::mutex>& lock);
    void run_due(std::unique_lock<std::mutex>& lock);
    void timer_loop();
    bool is_member() const;

    const Time mode_;
    const std::chrono::steady_clock::time_point epoch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds now_{0};  // virtual time only
    std::multimap<std::chrono::nanoseconds, std::function<void()>> actions_;
    std::list<Waiter*> waiters_;
    std::map<std::thread::id, int> members_;
    bool advancing_ = false;
    bool stopping_ = false;
    std::thread timer_;  // real time only
};

}  // namespace usb_engine::sim
