#pragma once

// A cancellation token shared by its copies: cancelling any copy cancels them all, once and
// for good. Tasks check it, or race their work against `cancelled()`.

#include "runtime/detail/hub.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace runtime {

class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}

    void cancel() const {
        std::unique_lock lock(state_->hub.mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        state_->hub.wake_all(lock, {});
    }

    bool is_cancelled() const {
        std::lock_guard lock(state_->hub.mutex);
        return state_->cancelled;
    }

    // Completes once the token is cancelled. Completion signature
    // void(std::expected<void, WaitError>): aborted when the wait itself is cancelled.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto cancelled(Token&& token = {}) const {
        return detail::async_wait<void(std::expected<void, WaitError>)>(
            hub(), std::forward<Token>(token), [state = state_.get()] { return ready(*state); },
            [](detail::Woken woken) { return woken; });
    }

    // Blocks the calling thread until the token is cancelled or the deadline passes; true
    // when it was cancelled.
    bool wait_until(detail::Deadline deadline) const {
        return state_->hub.wait_until(deadline, [this] { return ready(*state_); }).has_value();
    }

private:
    struct State {
        detail::Hub hub;
        bool cancelled = false;
    };

    static std::optional<detail::Woken> ready(const State& state) {
        if (state.cancelled) return detail::Woken{};
        return std::nullopt;
    }

    std::shared_ptr<detail::Hub> hub() const { return {state_, &state_->hub}; }

    std::shared_ptr<State> state_;
};

// Cancels its token when it goes, so that dropping the owner of a task ends the task.
class CancelGuard {
public:
    explicit CancelGuard(CancelToken token) : token_(std::move(token)) {}
    CancelGuard(CancelGuard&& other) noexcept : token_(std::exchange(other.token_, {})) {}
    CancelGuard& operator=(CancelGuard&& other) noexcept {
        if (this != &other) {
            release();
            token_ = std::exchange(other.token_, {});
        }
        return *this;
    }
    ~CancelGuard() { release(); }

    const CancelToken& token() const { return *token_; }

private:
    void release() {
        if (token_) token_->cancel();
        token_.reset();
    }

    std::optional<CancelToken> token_;
};

}  // namespace runtime
