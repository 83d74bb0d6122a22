#pragma once

// Latest-value channel: one writer keeps a value up to date, any number of readers copy it
// and can wait for a value they have not seen yet. Each reader remembers the version it has
// seen; a write either always makes a new version (`on_write`) or only when the value
// differs from the one before (`on_change`). Readers copy under the channel's lock and
// never hold it across a wait. When the writer goes, waits that find nothing unseen end
// with `WaitError::closed`; the last value stays readable.
//
// A receiver must stay in place (not be moved or destroyed) while a wait of its own is
// pending, as with any Asio I/O object.

#include "runtime/detail/hub.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

namespace runtime::watch {

struct OnChange {};
struct OnWrite {};
inline constexpr OnChange on_change{};
inline constexpr OnWrite on_write{};

namespace detail {

template <class T>
struct State {
    State(T initial, bool compare) : value(std::move(initial)), compare(compare) {}
    runtime::detail::Hub hub;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    const bool compare;  // on_change: writes of an equal value make no new version
};

}  // namespace detail

template <class T>
class Receiver {
public:
    Receiver(const Receiver&) = default;
    Receiver& operator=(const Receiver&) = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;

    // A copy of the current value; what this receiver has seen stays as it was.
    T peek() const {
        std::lock_guard lock(state_->hub.mutex);
        return state_->value;
    }

    // A copy of the current value, which now counts as seen.
    T read() {
        std::lock_guard lock(state_->hub.mutex);
        seen_ = state_->version;
        return state_->value;
    }

    // Marks the current value seen without copying it and gives its version: within one
    // channel, equal versions are the same value.
    std::uint64_t see() {
        std::lock_guard lock(state_->hub.mutex);
        seen_ = state_->version;
        return seen_;
    }

    bool has_changed() const {
        std::lock_guard lock(state_->hub.mutex);
        return seen_ != state_->version;
    }

    bool is_closed() const {
        std::lock_guard lock(state_->hub.mutex);
        return state_->closed;
    }

    // Waits until a value not yet seen is there and marks it seen. Completion signature
    // void(std::expected<void, WaitError>): closed once the writer is gone and everything
    // was seen, aborted when the wait is cancelled.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto changed(Token&& token = {}) {
        return runtime::detail::async_wait<void(std::expected<void, WaitError>)>(
            hub(), std::forward<Token>(token), [this] { return ready(); },
            [this](runtime::detail::Woken woken) {
                if (woken) mark_seen();
                return woken;
            });
    }

    // The same from a plain thread, blocking it; `timed_out` when the deadline passes.
    std::expected<void, WaitError> wait_changed_until(runtime::detail::Deadline deadline) {
        return wait(deadline);
    }
    std::expected<void, WaitError> wait_changed() { return wait(std::nullopt); }

private:
    template <class U>
    friend class Sender;

    Receiver(std::shared_ptr<detail::State<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}

    std::shared_ptr<runtime::detail::Hub> hub() const { return {state_, &state_->hub}; }

    // Under the lock.
    std::optional<runtime::detail::Woken> ready() {
        if (seen_ != state_->version) {
            seen_ = state_->version;
            return runtime::detail::Woken{};
        }
        if (state_->closed) return std::unexpected(WaitError::closed);
        return std::nullopt;
    }

    void mark_seen() {
        std::lock_guard lock(state_->hub.mutex);
        seen_ = state_->version;
    }

    std::expected<void, WaitError> wait(std::optional<runtime::detail::Deadline> deadline) {
        return state_->hub.wait_until(deadline, [this] { return ready(); });
    }

    std::shared_ptr<detail::State<T>> state_;
    std::uint64_t seen_;
};

template <class T>
class Sender {
public:
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { close(); }

    // Replaces the value.
    void send(T value) {
        modify([&](T& current) { current = std::move(value); });
    }

    // Changes the value in place under the channel's lock; `change` must not block.
    template <class Change>
    void modify(Change&& change) {
        std::unique_lock lock(state_->hub.mutex);
        if constexpr (std::equality_comparable<T>) {
            if (state_->compare) {
                T before = state_->value;
                change(state_->value);
                if (state_->value == before) return;
                publish(lock);
                return;
            }
        }
        change(state_->value);
        publish(lock);
    }

    // Wakes every reader as if a new value had been written, the value staying as it is.
    void notify() {
        std::unique_lock lock(state_->hub.mutex);
        publish(lock);
    }

    T get() const {
        std::lock_guard lock(state_->hub.mutex);
        return state_->value;
    }

    // A new reader for whom the current value counts as seen.
    Receiver<T> subscribe() const {
        std::lock_guard lock(state_->hub.mutex);
        return Receiver<T>(state_, state_->version);
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make(U initial, bool compare);

    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    void publish(std::unique_lock<std::mutex>& lock) {
        ++state_->version;
        state_->hub.wake_all(lock, {});
    }

    void close() {
        if (!state_) return;
        auto state = std::move(state_);
        std::unique_lock lock(state->hub.mutex);
        state->closed = true;
        state->hub.wake_all(lock, std::unexpected(WaitError::closed));
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make(T initial, bool compare) {
    Sender<T> sender(std::make_shared<detail::State<T>>(std::move(initial), compare));
    Receiver<T> receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

// A channel whose readers are woken only when a write changes the value.
template <std::equality_comparable T>
std::pair<Sender<T>, Receiver<T>> channel(T initial, OnChange) {
    return make(std::move(initial), true);
}

// A channel whose readers are woken on every write.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial, OnWrite) {
    return make(std::move(initial), false);
}

}  // namespace runtime::watch
