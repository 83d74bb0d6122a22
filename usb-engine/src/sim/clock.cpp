#include "usb_engine/sim/clock.hpp"

#include <algorithm>

namespace usb_engine::sim {

using std::chrono::nanoseconds;

namespace {
constexpr nanoseconds forever = nanoseconds::max();

nanoseconds deadline_after(nanoseconds now, nanoseconds timeout) {
    if (timeout <= nanoseconds{0}) return now;
    return timeout >= forever - now ? forever : now + timeout;
}
}  // namespace

Clock::Member::Member(Clock& clock) : clock_(clock) { clock_.join_members(); }
Clock::Member::~Member() { clock_.leave_members(); }

Clock::Clock(Time mode) : mode_(mode), epoch_(std::chrono::steady_clock::now()) {
    if (mode_ == Time::real_time) timer_ = std::thread([this] { timer_loop(); });
}

Clock::~Clock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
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

void Clock::schedule(nanoseconds at, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        actions_.emplace(at, std::move(action));
    }
    changed_.notify_all();
}

void Clock::post(Mailbox& box, std::function<void()> item) {
    {
        std::lock_guard lock(mutex_);
        box.items_.push_back(std::move(item));
    }
    changed_.notify_all();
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
    return (waiter.box != nullptr && !waiter.box->items_.empty()) || now_ >= waiter.deadline;
}

bool Clock::wait_for(Mailbox* box, nanoseconds deadline) {
    std::unique_lock lock(mutex_);
    auto take = [&]() -> bool {
        if (box == nullptr || box->items_.empty()) return false;
        auto item = std::move(box->items_.front());
        box->items_.pop_front();
        lock.unlock();
        item();
        return true;
    };
    if (mode_ == Time::real_time) {
        const auto until = deadline == forever ? std::chrono::steady_clock::time_point::max()
                                               : epoch_ + deadline;
        changed_.wait_until(lock, until, [&] {
            return (box != nullptr && !box->items_.empty()) || stopping_;
        });
        return take();
    }
    Waiter self{deadline, box, is_member()};
    waiters_.push_back(&self);
    // Whoever still waits may now be the last to decide that time moves on.
    auto leave = [&] {
        waiters_.remove(&self);
        changed_.notify_all();
    };
    for (;;) {
        if (box != nullptr && !box->items_.empty()) {
            leave();
            return take();
        }
        if (now_ >= deadline) {
            leave();
            return false;
        }
        advance(lock);
        if (ready(self)) continue;
        changed_.wait(lock);
    }
}

// Virtual time: moves the clock on while everybody who matters waits and nobody can go on.
void Clock::advance(std::unique_lock<std::mutex>& lock) {
    if (mode_ != Time::virtual_time) return;
    while (!advancing_) {
        if (!actions_.empty() && actions_.begin()->first <= now_) {
            run_due(lock);
            continue;
        }
        if (std::ranges::any_of(waiters_, [&](const Waiter* w) { return ready(*w); })) {
            changed_.notify_all();
            return;
        }
        const auto waiting_members = std::ranges::count_if(
            waiters_, [](const Waiter* w) { return w->member; });
        if (members_.empty() ? waiters_.empty()
                             : static_cast<std::size_t>(waiting_members) < members_.size()) {
            return;
        }
        nanoseconds next = actions_.empty() ? forever : actions_.begin()->first;
        for (const Waiter* w : waiters_) next = std::min(next, w->deadline);
        if (next == forever) return;
        now_ = std::max(now_, next);
    }
}

void Clock::run_due(std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void()>> due;
    const nanoseconds now = mode_ == Time::virtual_time
                                ? now_
                                : nanoseconds(std::chrono::steady_clock::now() - epoch_);
    while (!actions_.empty() && actions_.begin()->first <= now) {
        due.push_back(std::move(actions_.begin()->second));
        actions_.erase(actions_.begin());
    }
    advancing_ = true;
    lock.unlock();
    for (auto& action : due) action();
    lock.lock();
    advancing_ = false;
    changed_.notify_all();
}

void Clock::timer_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (actions_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto at = epoch_ + actions_.begin()->first;
        if (std::chrono::steady_clock::now() < at) {
            changed_.wait_until(lock, at);
            continue;
        }
        run_due(lock);
    }
}

}  // namespace usb_engine::sim
