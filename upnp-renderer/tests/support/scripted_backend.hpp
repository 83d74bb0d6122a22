/*
 * Commands enter through act, which records them, waits while the backend is held, and then either
 * returns a queued refusal or changes the status inside a watch channel. Receivers handed out by
 * status observe that channel, and set changes it without any command, as if playback had moved on
 * by itself. The test's thread and the renderer's threads both call in, so the record, the
 * refusals and the hold flag share a mutex.
 */
#pragma once

// A playback session stand-in for the renderer's tests: it carries commands out
// on its status the way a player expects (Load sets the track, Play plays, ...),
// records every command, and can be told to hold commands or to refuse them.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <runtime/watch.hpp>
#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::testing {

class ScriptedBackend final : public transport::Backend {
public:
    ScriptedBackend() : ScriptedBackend(initial()) {}
    explicit ScriptedBackend(transport::Status status)
        : channel_(runtime::watch::channel(std::move(status), runtime::watch::on_change)) {}

    // The volume starts halfway through its range of -60 to 0 dB, so a test can move it either
    // way; fields not set here keep their defaults.
    static transport::Status initial() {
        transport::Status status;
        status.volume_db = -30.0f;
        status.range = transport::VolumeRange{-60.0f, 0.0f};
        return status;
    }

    std::vector<dsd_codec::Format> formats() const override {
        return {{2822400, false, 0}, {44100, true, 24}};
    }

    runtime::watch::Receiver<transport::Status> status() const override { return channel_.first.subscribe(); }

    // The command is taken by value, so the coroutine's frame owns it across the waits below.
    boost::asio::awaitable<transport::ActResult> act(transport::Command command) override {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the hold and the refusal, so commands also lists those still waiting
            // and those refused.
            commands_.push_back(command);
        }
        // Looks at the flag every 5 ms on a timer, which suspends the coroutine and leaves the
        // thread free for other work. The lock is taken and released inside held, never kept
        // across a co_await.
        while (held()) {
            boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
            co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        // Taken only once the hold is over, so a refusal queued during the hold still hits the
        // waiting command. A refused command leaves the status untouched.
        if (auto refusal = take_refusal()) co_return std::unexpected(std::move(*refusal));
        channel_.first.modify([&](transport::Status& status) { apply(command, status); });
        co_return transport::ActResult{};
    }

    std::vector<transport::Command> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    // Commands wait while held.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
    }

    // The next command is refused with this error.
    void refuse_next(transport::ActionError error) {
        std::lock_guard lock(mutex_);
        // Refusals queue up and each is used once: two calls refuse the next two commands, and the
        // third is carried out.
        refusals_.push_back(std::move(error));
    }

    void set(std::function<void(transport::Status&)> change) { channel_.first.modify(change); }

private:
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

    std::optional<transport::ActionError> take_refusal() {
        std::lock_guard lock(mutex_);
        if (refusals_.empty()) return std::nullopt;
        auto error = std::move(refusals_.front());
        refusals_.pop_front();
        return error;
    }

    // A command of a type not named here changes nothing and still succeeds.
    static void apply(const transport::Command& command, transport::Status& status) {
        using namespace transport;
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Load>) {
                    status.current = c.track;
                    status.duration = c.track.stated_duration();
                    // A new track starts from the default position, whatever Play or Seek left
                    // behind.
                    status.position = {};
                    status.state = TransportState::Stopped;
                } else if constexpr (std::is_same_v<C, Next>) {
                    status.next = c.track;
                } else if constexpr (std::is_same_v<C, Play>) {
                    status.state = TransportState::Playing;
                    // A fixed position, different from the one Load leaves, gives tests an exact
                    // value to expect after Play.
                    status.position = {3725, 0};
                } else if constexpr (std::is_same_v<C, Pause>) {
                    status.state = TransportState::PausedPlayback;
                } else if constexpr (std::is_same_v<C, Stop>) {
                    // Stopping keeps the loaded track; with none loaded the state is
                    // NoMediaPresent rather than Stopped.
                    status.state = status.current ? TransportState::Stopped : TransportState::NoMediaPresent;
                } else if constexpr (std::is_same_v<C, Seek>) {
                    status.position = c.target;
                } else if constexpr (std::is_same_v<C, Volume>) {
                    status.volume_db = c.db;
                } else if constexpr (std::is_same_v<C, Mute>) {
                    status.mute = c.on;
                }
            },
            command);
    }

    std::pair<runtime::watch::Sender<transport::Status>, runtime::watch::Receiver<transport::Status>> channel_;
    // Guards commands_, refusals_ and held_; the status is reached through channel_ without it.
    mutable std::mutex mutex_;
    std::vector<transport::Command> commands_;
    std::deque<transport::ActionError> refusals_;
    bool held_ = false;
};

}  // namespace upnp_renderer::testing
