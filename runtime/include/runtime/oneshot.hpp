#pragma once

// One-shot reply: the sender answers at most once; a sender dropped without answering ends
// the receiver's wait with `WaitError::closed`, so an asker never waits for an answer that
// cannot come. The sender can see whether anybody still waits.

#include "runtime/detail/hub.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace runtime::oneshot {

namespace detail {

template <class T>
struct State {
    runtime::detail::Hub hub;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { drop(); }

    // Answers and gives up the sender; false when the receiver is gone (the value is dropped).
    bool send(T value) {
        if (!state_) return false;
        auto state = std::move(state_);
        std::unique_lock lock(state->hub.mutex);
        state->sender_gone = true;
        if (state->receiver_gone) {
            state->hub.wake_all(lock, {});
            return false;
        }
        state->value.emplace(std::move(value));
        state->hub.wake_all(lock, {});
        return true;
    }

    // True once the receiver is gone: an answer would reach nobody.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->hub.mutex);
        return state_->receiver_gone;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        auto state = std::move(state_);
        std::unique_lock lock(state->hub.mutex);
        state->sender_gone = true;
        state->hub.wake_all(lock, {});
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { drop(); }

    // Completion signature void(std::expected<T, WaitError>): the answer, closed when the
    // sender went without one (or the answer was already taken), aborted when cancelled.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto receive(Token&& token = {}) {
        auto* state = state_.get();
        return runtime::detail::async_wait<void(std::expected<T, WaitError>)>(
            {state_, &state_->hub}, std::forward<Token>(token), [state] { return ready(*state); },
            [state](runtime::detail::Woken woken) -> std::expected<T, WaitError> {
                if (!woken) return std::unexpected(woken.error());
                std::lock_guard lock(state->hub.mutex);
                return take(*state);
            });
    }

    // The same from a plain thread, blocking it until the answer, the sender's end or the
    // deadline (none: no limit).
    std::expected<T, WaitError> wait(std::optional<runtime::detail::Deadline> deadline = {}) {
        auto woken = state_->hub.wait_until(deadline, [this] { return ready(*state_); });
        if (!woken) return std::unexpected(woken.error());
        std::lock_guard lock(state_->hub.mutex);
        return take(*state_);
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    static std::optional<runtime::detail::Woken> ready(const detail::State<T>& state) {
        if (state.value || state.sender_gone) return runtime::detail::Woken{};
        return std::nullopt;
    }

    static std::expected<T, WaitError> take(detail::State<T>& state) {
        if (!state.value) return std::unexpected(WaitError::closed);
        std::expected<T, WaitError> answer(std::move(*state.value));
        state.value.reset();
        return answer;
    }

    void drop() {
        if (!state_) return;
        auto state = std::move(state_);
        std::lock_guard lock(state->hub.mutex);
        state->receiver_gone = true;
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime::oneshot
