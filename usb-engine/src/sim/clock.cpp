/*
 * Runs scheduled actions and hands posted tasks to waiting threads, in real or in virtual time.
 * Real time has a timer thread that runs the actions as their moments pass. Virtual time has none:
 * a thread that waits, or leaves the members, moves `now_` to the next action or deadline itself,
 * once no waiter is ready and every member waits. One mutex guards the heap of actions, the
 * mailboxes and the list of waiters; it is let go while an action or a task runs, so that these
 * can call the clock again.
 */
#include "usb_engine/sim/clock.hpp"

#include <pthread.h>

#include <algorithm>

namespace usb_engine::sim {

using std::chrono::nanoseconds;

namespace {
constexpr nanoseconds forever = nanoseconds::max();

// Adding the two could overflow, so a sum at or past the largest value becomes `forever`: with
// `now` at 5 and a timeout of `forever`, the test is `forever >= forever - 5`. `now` must not be
// negative, or the subtraction itself overflows.
nanoseconds deadline_after(nanoseconds now, nanoseconds timeout) {
    if (timeout <= nanoseconds{0}) return now;
    return timeout >= forever - now ? forever : now + timeout;
}
// The heap's order: the earliest moment on top, and of one moment the first scheduled.
constexpr auto later = [](const auto& a, const auto& b) { return a.at != b.at ? a.at > b.at : a.order > b.order; };
}  // namespace

void Clock::Mailbox::push(Task item) {
    // Also true of a ring with no slots yet, which then gets 8. The items move over in queue
    // order: of 8 slots with `head_` at 3, slot 3 goes to index 0 and slot 2 to index 7.
    if (count_ == items_.size()) {
        std::vector<Task> grown(std::max<std::size_t>(8, items_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(items_[(head_ + i) % items_.size()]);
        items_ = std::move(grown);
        head_ = 0;
    }
    items_[(head_ + count_) % items_.size()] = std::move(item);
    ++count_;
}

// Needs a mailbox that is not empty: otherwise there may be no slot to read, and `count_` would
// wrap round.
Clock::Task Clock::Mailbox::pop() {
    Task item = std::move(items_[head_]);
    items_[head_] = nullptr;
    head_ = (head_ + 1) % items_.size();
    --count_;
    return item;
}

Clock::Member::Member(Clock& clock) : clock_(clock) { clock_.join_members(); }
Clock::Member::~Member() { clock_.leave_members(); }

Clock::Clock(Time mode) : mode_(mode), epoch_(std::chrono::steady_clock::now()) {
    if (mode_ == Time::real_time) timer_ = std::thread([this] { timer_loop(); });
}

Clock::~Clock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const Waiter* w : waiters_) {
            // In real time a thread waiting on a mailbox sleeps on that mailbox's `ready_`, where
            // the notice on `changed_` below would not reach it.
            if (w->box != nullptr) w->box->ready_.notify_all();
        }
    }
    changed_.notify_all();
    if (timer_.joinable()) timer_.join();
}

nanoseconds Clock::now() {
    if (mode_ == Time::real_time) return std::chrono::steady_clock::now() - epoch_;
    std::lock_guard lock(mutex_);
    return now_;
}

void Clock::sleep_for(nanoseconds duration) {
    if (mode_ == Time::real_time) {
        if (duration > nanoseconds{0}) std::this_thread::sleep_for(duration);
        return;
    }
    wait_for(nullptr, deadline_after(now(), duration));
}

void Clock::schedule(nanoseconds at, Task action) {
    bool earliest = false;
    {
        std::lock_guard lock(mutex_);
        actions_.push_back(Action{at, scheduled_++, std::move(action)});
        std::ranges::push_heap(actions_, later);
        earliest = actions_.front().order == scheduled_ - 1;
    }
    // The real-time timer sleeps until its earliest action: only a new earliest one
    // changes that.
    if (mode_ == Time::virtual_time || earliest) changed_.notify_all();
}

bool Clock::on_timer_thread() const {
    return mode_ == Time::real_time && std::this_thread::get_id() == timer_.get_id();
}

void Clock::post(Mailbox& box, Task item) {
    {
        std::lock_guard lock(mutex_);
        box.push(std::move(item));
        if (advancing_ && on_timer_thread()) {
            // One wake for everything the actions of this moment post, once they ran.
            if (auto shared = box.weak_from_this().lock()) {
                // The mailbox is held until its wake. One wake does for several tasks: the woken
                // thread takes the first, and its next waits find the others without sleeping.
                if (std::ranges::find(wake_, shared) == wake_.end()) wake_.push_back(std::move(shared));
                return;
            }
        }
    }
    if (mode_ == Time::virtual_time) {
        changed_.notify_all();
    } else {
        box.ready_.notify_one();
    }
}

bool Clock::wait(Mailbox& box, nanoseconds timeout) {
    return wait_for(&box, deadline_after(now(), timeout));
}

void Clock::join_members(std::thread::id thread) {
    if (mode_ != Time::virtual_time) return;
    std::lock_guard lock(mutex_);
    ++members_[thread];
}

void Clock::leave_members(std::thread::id thread) {
    if (mode_ != Time::virtual_time) return;
    std::unique_lock lock(mutex_);
    auto it = members_.find(thread);
    if (it != members_.end() && --it->second == 0) members_.erase(it);
    // The others may all be waiting for this thread to step aside.
    advance(lock);
}

bool Clock::is_member() const { return members_.contains(std::this_thread::get_id()); }

bool Clock::ready(const Waiter& waiter) const {
    return (waiter.box != nullptr && !waiter.box->empty()) || now_ >= waiter.deadline;
}

void Clock::leave_waiters(const Waiter& waiter) {
    if (auto it = std::ranges::find(waiters_, &waiter); it != waiters_.end()) waiters_.erase(it);
}

bool Clock::wait_real(Mailbox* box, nanoseconds deadline) {
    const auto until = deadline == forever ? std::chrono::steady_clock::time_point::max() : epoch_ + deadline;
    std::unique_lock lock(mutex_);
    if (box == nullptr) {
        changed_.wait_until(lock, until, [&] { return stopping_; });
        return false;
    }
    if (box->empty() && !stopping_) {
        Waiter self{deadline, box, false};
        waiters_.push_back(&self);
        while (box->empty() && !stopping_) {
            // After a time-out the mailbox is looked at once more below, so a task that came at
            // the last moment still runs.
            if (box->ready_.wait_until(lock, until) == std::cv_status::timeout) break;
        }
        leave_waiters(self);
    }
    if (box->empty()) return false;
    auto item = box->pop();
    lock.unlock();
    item();
    return true;
}

bool Clock::wait_for(Mailbox* box, nanoseconds deadline) {
    if (mode_ == Time::real_time) return wait_real(box, deadline);
    std::unique_lock lock(mutex_);
    auto take = [&]() -> bool {
        if (box == nullptr || box->empty()) return false;
        auto item = box->pop();
        lock.unlock();
        item();
        return true;
    };
    Waiter self{deadline, box, is_member()};
    waiters_.push_back(&self);
    // Whoever still waits may now be the last to decide that time moves on.
    auto leave = [&] {
        leave_waiters(self);
        changed_.notify_all();
    };
    for (;;) {
        if (box != nullptr && !box->empty()) {
            leave();
            return take();
        }
        if (now_ >= deadline) {
            leave();
            return false;
        }
        advance(lock);
        // `advance` may have moved the time or let go of the lock, and a notice given meanwhile is
        // gone; hence a second look before sleeping.
        if (ready(self)) continue;
        changed_.wait(lock);
    }
}

// Virtual time: moves the clock on while everybody who matters waits and nobody can go on.
void Clock::advance(std::unique_lock<std::mutex>& lock) {
    if (mode_ != Time::virtual_time) return;
    while (!advancing_) {
        if (!actions_.empty() && actions_.front().at <= now_) {
            run_due(lock);
            continue;
        }
        if (std::ranges::any_of(waiters_, [&](const Waiter* w) { return ready(*w); })) {
            changed_.notify_all();
            return;
        }
        const auto waiting_members = std::ranges::count_if(
            waiters_, [](const Waiter* w) { return w->member; });
        // With 3 members and 2 of them waiting, the third is still at work and time stays. With no
        // members at all, one waiter is enough.
        if (members_.empty() ? waiters_.empty()
                             : static_cast<std::size_t>(waiting_members) < members_.size()) {
            return;
        }
        nanoseconds next = actions_.empty() ? forever : actions_.front().at;
        for (const Waiter* w : waiters_) next = std::min(next, w->deadline);
        if (next == forever) return;
        // With `now_` at 0, an action at 5 and a deadline at 8, time goes to 5 and the action
        // runs; only if that makes no waiter ready does a later round go on to 8.
        now_ = std::max(now_, next);
    }
}

// Only one thread at a time gets here (`advancing_` in virtual time, the timer thread in
// real time), so `due_` is this run's alone while the lock is let go.
void Clock::run_due(std::unique_lock<std::mutex>& lock) {
    const nanoseconds now = mode_ == Time::virtual_time
                                ? now_
                                : nanoseconds(std::chrono::steady_clock::now() - epoch_);
    // All that is due is taken out first; what the actions schedule meanwhile, even for this same
    // moment, waits for the next run.
    while (!actions_.empty() && actions_.front().at <= now) {
        std::ranges::pop_heap(actions_, later);
        due_.push_back(std::move(actions_.back().task));
        actions_.pop_back();
    }
    advancing_ = true;
    lock.unlock();
    for (auto& action : due_) action();
    due_.clear();
    // Only this thread adds to `wake_`, and only while it runs the actions.
    for (const auto& box : wake_) box->ready_.notify_one();
    wake_.clear();
    lock.lock();
    advancing_ = false;
    // Threads that found `advancing_` set went to sleep on `changed_` without moving time; they
    // have to look again.
    if (mode_ == Time::virtual_time) changed_.notify_all();
}

void Clock::timer_loop() {
    // Named, so that the emulator's own cost reads apart from the product's.
    ::pthread_setname_np(::pthread_self(), "sim-clock");
    std::unique_lock lock(mutex_);
    // Each wake only leads to a fresh look at the heap, so a new earliest action and a spurious
    // wake need no telling apart. Actions still queued at the stop are not run.
    while (!stopping_) {
        if (actions_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto at = epoch_ + actions_.front().at;
        if (std::chrono::steady_clock::now() < at) {
            changed_.wait_until(lock, at);
            continue;
        }
        run_due(lock);
    }
}

}  // namespace usb_engine::sim
