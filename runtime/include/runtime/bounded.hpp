#pragma once

// A bounded channel between plain threads: any number of senders, one receiver. A sender
// waits while the channel is full; the receiver waits for the oldest value with an optional
// deadline and learns when every sender is gone. Once the receiver is gone, waiting values
// are dropped and every send fails at once, so no sender waits for a reader that cannot come.

#include "runtime/wait.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace runtime::bounded {

namespace detail {

template <class T>
struct State {
    explicit State(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    std::condition_variable_any room;  // senders wait here, stoppably
    std::condition_variable filled;    // the receiver waits here
    std::deque<T> values;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { drop(); }

    // Waits while the channel is full. False, with the value dropped, when the receiver is
    // gone or `stop` was requested before there was room.
    bool send(T value, std::stop_token stop = {}) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        bool room = state_->room.wait(lock, stop, [&] {
            return state_->receiver_gone || state_->values.size() < state_->capacity;
        });
        if (!room || state_->receiver_gone) return false;
        state_->values.push_back(std::move(value));
        lock.unlock();
        state_->filled.notify_one();
        return true;
    }

    // Sends `make()`'s value only when there is room at once, never waiting: false, without
    // calling `make`, when the channel is full or the receiver is gone.
    template <class Make>
    bool try_send_made(Make&& make) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_gone || state_->values.size() >= state_->capacity) return false;
        state_->values.push_back(std::forward<Make>(make)());
        lock.unlock();
        state_->filled.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        bool last = --state->senders == 0;
        lock.unlock();
        if (last) state->filled.notify_all();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Receiver() { drop(); }

    // The oldest value; `closed` once every sender is gone and nothing is left, `timed_out`
    // at the deadline (none: no limit).
    std::expected<T, WaitError> receive(std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
        std::unique_lock lock(state_->mutex);
        auto ready = [&] { return !state_->values.empty() || state_->senders == 0; };
        if (!deadline) {
            state_->filled.wait(lock, ready);
        } else if (!state_->filled.wait_until(lock, *deadline, ready)) {
            return std::unexpected(WaitError::timed_out);
        }
        if (state_->values.empty()) return std::unexpected(WaitError::closed);
        std::expected<T, WaitError> value(std::move(state_->values.front()));
        state_->values.pop_front();
        lock.unlock();
        state_->room.notify_one();
        return value;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        auto state = std::move(state_);
        std::deque<T> dropped;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_gone = true;
            dropped.swap(state->values);
        }
        state->room.notify_all();
    }

    std::shared_ptr<detail::State<T>> state_;
};

// A channel that holds at most `capacity` values (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::State<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime::bounded
