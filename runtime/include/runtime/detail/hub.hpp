#pragma once

// The waiting machinery shared by the runtime's channels and tokens. Each primitive keeps
// its state beside a Hub and changes it under the hub's mutex; a change that readers must
// see wakes every pending wait at once, asynchronous ones by posting their completion to
// the waiter's own executor, blocking ones through the condition variable.
//
// An asynchronous wait completes exactly once: whoever takes it out of the hub's list under
// the mutex (a wake, or its cancellation slot) completes it. The cancellation handler only
// holds a weak reference, so a late cancellation after completion does nothing. Pending
// waits are also known to a service of their executor's context: when that context shuts
// down they are dropped without completing, as Asio drops its own pending operations, so
// that no handler outlives its context (and a task waiting on a token it holds itself does
// not keep itself alive).

#include "runtime/wait.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace runtime::detail {

namespace asio = boost::asio;

using Woken = std::expected<void, WaitError>;
using Deadline = std::chrono::steady_clock::time_point;

class Hub;
class WaitService;

class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void complete(Woken woken) = 0;
    // Drops the handler without calling it.
    virtual void discard() = 0;
    std::weak_ptr<Hub> hub;
    WaitService* service = nullptr;
};

class Hub {
public:
    std::mutex mutex;

    // Called with `lock` held on `mutex`; returns with it released.
    void wake_all(std::unique_lock<std::mutex>& lock, Woken woken) {
        auto waiting = std::exchange(waiters_, {});
        lock.unlock();
        blocked_.notify_all();
        for (auto& waiter : waiting) waiter->complete(woken);
    }

    // Called with `mutex` held.
    void add(std::shared_ptr<Waiter> waiter) { waiters_.push_back(std::move(waiter)); }

    // Takes `waiter` out without completing it; false when a wake or a cancellation has
    // already taken it (and completes it).
    bool forget(Waiter* waiter) {
        std::lock_guard lock(mutex);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->get() != waiter) continue;
            waiters_.erase(it);
            return true;
        }
        return false;
    }

    void abort(Waiter* waiter) {
        std::unique_lock lock(mutex);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->get() != waiter) continue;
            auto found = std::move(*it);
            waiters_.erase(it);
            lock.unlock();
            found->complete(std::unexpected(WaitError::aborted));
            return;
        }
    }

    // Blocks the calling thread until `ready` (asked under the lock) gives a result, or
    // until `deadline` (none: no limit).
    template <class Ready>
    Woken wait_until(std::optional<Deadline> deadline, Ready ready) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (std::optional<Woken> woken = ready()) return *woken;
            if (!deadline) {
                blocked_.wait(lock);
            } else if (blocked_.wait_until(lock, *deadline) == std::cv_status::timeout) {
                if (std::optional<Woken> woken = ready()) return *woken;
                return std::unexpected(WaitError::timed_out);
            }
        }
    }

private:
    std::vector<std::shared_ptr<Waiter>> waiters_;
    std::condition_variable blocked_;
};

class WaitService final : public asio::execution_context::service {
public:
    inline static asio::execution_context::id id;

    explicit WaitService(asio::execution_context& context) : service(context) {}

    void add(const std::shared_ptr<Waiter>& waiter) {
        std::lock_guard lock(mutex_);
        pending_.emplace(waiter.get(), waiter);
    }

    void remove(Waiter* waiter) {
        std::lock_guard lock(mutex_);
        pending_.erase(waiter);
    }

private:
    void shutdown() override {
        std::unique_lock lock(mutex_);
        auto pending = std::exchange(pending_, {});
        lock.unlock();
        for (auto& [raw, weak] : pending) {
            auto waiter = weak.lock();
            if (!waiter) continue;
            auto hub = waiter->hub.lock();
            if (hub && hub->forget(waiter.get())) waiter->discard();
        }
    }

    std::mutex mutex_;
    std::unordered_map<Waiter*, std::weak_ptr<Waiter>> pending_;
};

template <class Handler, class Finish>
class Op final : public Waiter {
public:
    Op(Handler handler, Finish finish)
        : handler_(std::move(handler)),
          finish_(std::move(finish)),
          work_(asio::prefer(asio::get_associated_executor(*handler_, asio::system_executor()),
                             asio::execution::outstanding_work.tracked)) {}

    asio::execution_context& context() const { return asio::query(*work_, asio::execution::context); }

    void complete(Woken woken) override {
        if (service) service->remove(this);
        auto work = std::move(*work_);
        work_.reset();
        asio::post(work, [handler = std::move(*handler_), finish = std::move(finish_),
                          woken]() mutable { std::move(handler)(finish(woken)); });
        handler_.reset();
    }

    void discard() override {
        handler_.reset();
        work_.reset();
    }

private:
    std::optional<Handler> handler_;
    Finish finish_;
    std::optional<std::decay_t<decltype(asio::prefer(
        std::declval<asio::associated_executor_t<Handler, asio::system_executor>>(),
        asio::execution::outstanding_work.tracked))>>
        work_;
};

struct Canceller {
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type type) const {
        if (type == asio::cancellation_type::none) return;
        auto held = waiter.lock();
        if (!held) return;
        if (auto hub = held->hub.lock()) hub->abort(held.get());
    }
};

// An asynchronous wait on `hub` with completion signature `Signature`. `ready`, asked under
// the hub's mutex at the start, may end the wait at once; otherwise the next wake ends it.
// `finish` runs on the waiter's executor and turns the wake into the completion's argument.
template <class Signature, class Token, class Ready, class Finish>
auto async_wait(std::shared_ptr<Hub> hub, Token&& token, Ready ready, Finish finish) {
    return asio::async_initiate<Token, Signature>(
        [hub = std::move(hub), ready = std::move(ready)](auto handler, Finish finish) mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto op = std::make_shared<Op<decltype(handler), Finish>>(std::move(handler),
                                                                      std::move(finish));
            op->hub = hub;
            // Known to the service before the hub, which must not be locked meanwhile: the
            // service's shutdown takes the two in that order.
            op->service = &asio::use_service<WaitService>(op->context());
            op->service->add(op);
            std::unique_lock lock(hub->mutex);
            if (std::optional<Woken> woken = ready()) {
                lock.unlock();
                op->complete(*woken);
                return;
            }
            // Before the op is visible to a wake: once it is, it may complete and its owner
            // reuse the slot on another thread.
            if (slot.is_connected()) slot.template emplace<Canceller>(Canceller{op});
            hub->add(op);
        },
        token, std::move(finish));
}

}  // namespace runtime::detail
