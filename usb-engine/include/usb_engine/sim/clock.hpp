#pragma once

// The simulation's time base, in one of two modes.
//
// Real time follows the system's steady clock; scheduled actions run on a timer thread of
// the clock's own. This is for running the helper without hardware.
//
// Virtual time is a discrete-event clock for tests: it stands still while anyone who
// matters is busy and jumps to the next deadline or scheduled action once everybody
// waits, so a minute of streaming runs in milliseconds and always the same way.
// Who matters: the members, i.e. the threads that own a completion queue (the stream
// thread) or hold a `Member` guard (a test thread that wants its own steps to happen
// at fixed moments). Time advances when every member is inside a wait of this clock;
// with no members, a thread that waits advances it itself. A member must not block
// outside the clock (a join, a lock held by a waiting thread): release the `Member`
// guard first. Scheduled actions run on the thread that advances the clock, never with
// the clock's lock held, so they may call into the simulation.
//
// The stream thread waits here hundreds of times a second, so none of this allocates
// once warmed up: actions and mailbox items whose captures fit a move-only function's
// inline room (three pointers) are stored as they are, in storage that is reused. In
// real time a waiter sleeps on its mailbox's own condition, woken only by an item for
// it, and the items that the timer's actions post at one moment wake it once, after
// the clock's lock is let go, so that the waiter, woken at once at real-time priority,
// doesn't go straight back to sleep on that lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "usb_engine/host.hpp"

namespace usb_engine::sim {

enum class Time { virtual_time, real_time };

class Clock final : public host::Clock {
public:
    using Task = std::move_only_function<void()>;

    // Completions waiting for one thread's event wait. One held by a shared pointer can
    // be woken after the clock's lock is let go (see `post`).
    class Mailbox : public std::enable_shared_from_this<Mailbox> {
        friend class Clock;
        bool empty() const { return count_ == 0; }
        void push(Task item);
        Task pop();

        // A ring that grows, never shrinks: its slots are reused item after item.
        std::vector<Task> items_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
        std::condition_variable ready_;  // real time: the waiter sleeps on this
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
    void schedule(std::chrono::nanoseconds at, Task action);

    // Queues `item` for the thread waiting on `box`.
    void post(Mailbox& box, Task item);
    // Waits up to `timeout` for an item of `box` and runs it on this thread; true when one
    // ran.
    bool wait(Mailbox& box, std::chrono::nanoseconds timeout);

    // What `Member` does, for a given thread (a completion queue on its creating thread).
    void join_members(std::thread::id thread = std::this_thread::get_id());
    void leave_members(std::thread::id thread = std::this_thread::get_id());

private:
    struct Waiter {
        std::chrono::nanoseconds deadline;
        Mailbox* box;
        bool member;
    };

    struct Action {
        std::chrono::nanoseconds at;
        std::uint64_t order;  // of scheduling, among actions of one moment
        Task task;
    };

    bool ready(const Waiter& waiter) const;
    bool wait_for(Mailbox* box, std::chrono::nanoseconds deadline);
    bool wait_real(Mailbox* box, std::chrono::nanoseconds deadline);
    void leave_waiters(const Waiter& waiter);
    bool on_timer_thread() const;
    void advance(std::unique_lock<std::mutex>& lock);
    void run_due(std::unique_lock<std::mutex>& lock);
    void timer_loop();
    bool is_member() const;

    const Time mode_;
    const std::chrono::steady_clock::time_point epoch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds now_{0};  // virtual time only
    std::vector<Action> actions_;  // a heap, earliest on top
    std::uint64_t scheduled_ = 0;
    std::vector<Task> due_;        // the actions being run, taken off the heap
    std::vector<Waiter*> waiters_;
    std::map<std::thread::id, int> members_;
    bool advancing_ = false;
    std::vector<std::shared_ptr<Mailbox>> wake_;  // real time: owed once the actions ran
    bool stopping_ = false;
    std::thread timer_;  // real time only
};

}  // namespace usb_engine::sim
