#pragma once

// A helper for the core's tests, over the real socket transport: it answers the app's
// requests as the helper does for one DAC (or none), hands out a ring on Start and, on
// every FramesPlayed, takes what the ring holds and counts it played at the DAC's own
// pace, so that a track lasts as long as it would on a DAC. It can also fall silent, so
// that every request runs into its deadline, or hold the requests of one kind unanswered.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <helper_link/message.hpp>
#include <helper_link/socket/memory.hpp>

#include "scripted_helper.hpp"

namespace app_bridge::testing {

namespace message = helper_link::message;

class HelperStandIn {
public:
    using Kind = std::size_t;  // the request's index in `message::Request::Kind`

    // Every clock rate of the test DAC; a ring of one second at the highest.
    static constexpr std::uint64_t ring_capacity = 1 << 21;

    explicit HelperStandIn(std::optional<message::DacInfo> dac,
                           std::string service = helper_link::testing::ScriptedHelper::service)
        : state_(std::make_shared<State>()),
          helper_([state = state_](const std::vector<std::uint8_t>& bytes) { return answer(*state, bytes); },
                  "exe=" + helper_link::testing::own_executable(), std::move(service)) {
        state_->dac = std::move(dac);
    }

    bool listening() const { return helper_.listening(); }

    void plug(std::optional<message::DacInfo> dac) {
        std::lock_guard lock(state_->mutex);
        state_->dac = std::move(dac);
    }
    // No answer any more: each request runs into its deadline.
    void fall_silent() {
        std::lock_guard lock(state_->mutex);
        state_->silent = true;
    }

    // Requests of this kind are taken but never answered from now on.
    void hold(Kind kind) {
        std::lock_guard lock(state_->mutex);
        state_->held_kinds.push_back(kind);
    }

    // How many requests of this kind came.
    std::size_t count(Kind kind) const {
        std::lock_guard lock(state_->mutex);
        return std::count(state_->kinds.begin(), state_->kinds.end(), kind);
    }
    // Every byte read out of the rings.
    std::vector<std::uint8_t> heard() const {
        std::lock_guard lock(state_->mutex);
        return state_->heard;
    }

    template <class Request>
    static constexpr Kind kind() {
        return message::Request::Kind(Request{}).index();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::optional<message::DacInfo> dac;
        bool silent = false;
        std::vector<Kind> held_kinds;
        std::vector<Kind> kinds;
        std::optional<audio_ring::Consumer> ring;
        std::uint32_t frame_size = 8;
        std::uint64_t played = 0;  // frames of the current stream
        std::uint64_t taken = 0;   // frames read out of its ring
        std::uint32_t rate = 0;    // its frames per second
        std::chrono::steady_clock::time_point started;
        bool streaming = false;
        bool held = false;
        std::vector<std::uint8_t> heard;
    };

    static helper_link::testing::Answer reply(const message::Reply& reply,
                                              const std::shared_ptr<helper_link::socket::Memory>& ring = nullptr) {
        return {std::chrono::milliseconds(0), helper_link::socket::reply_dictionary(reply, ring)};
    }
    static helper_link::testing::Answer failed(message::Failure::Kind kind) {
        return reply(message::Reply{message::Reply::Failed{message::Failure(kind)}});
    }
    static helper_link::testing::Answer done() { return reply(message::Reply{message::Reply::Done{}}); }

    static void play_out(State& state) {
        if (!state.ring) return;
        std::vector<std::uint8_t> bytes(state.ring->buffered());
        const auto got = state.ring->read(bytes, state.frame_size);
        state.heard.insert(state.heard.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
        state.taken += got / state.frame_size;
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.started);
        const auto due = static_cast<std::uint64_t>(elapsed.count() * state.rate);
        state.played = std::min(state.taken, due);
    }

    static helper_link::testing::Answer answer(State& state, const std::vector<std::uint8_t>& bytes) {
        using message::Reply;
        using message::Request;
        std::lock_guard lock(state.mutex);
        if (state.silent) return {};
        const auto request = Request::decode(bytes);
        if (!request) return failed(message::Failure::Kind::NotUnderstood);
        state.kinds.push_back(request->kind.index());
        if (std::ranges::find(state.held_kinds, request->kind.index()) != state.held_kinds.end()) return {};
        const auto& dac = state.dac;
        if (std::holds_alternative<Request::Dac>(request->kind)) return reply(Reply{Reply::Dac{dac}});
        if (std::holds_alternative<Request::Report>(request->kind)) {
            return reply(Reply{message::Report{.held = state.held, .streaming = state.streaming, .seconds = {},
                                               .gaps = 0, .underruns = 0, .bad_packets = 0, .lowest_queue_ms = 64}});
        }
        if (std::holds_alternative<Request::Volume>(request->kind)) {
            if (!dac) return reply(Reply{Reply::Volume{}});
            return reply(Reply{Reply::Volume{-20.0f, message::VolumeRange{-127.5f, 0.0f}}});
        }
        if (const auto* start = std::get_if<Request::Start>(&request->kind)) {
            const auto caps = dac ? dac->capabilities() : std::nullopt;
            if (!caps) return failed(message::Failure::Kind::NoDac);
            const auto choice = caps->find(start->interface, start->alternate, start->rate);
            if (!choice) return failed(message::Failure::Kind::NotUnderstood);
            auto memory = helper_link::socket::Memory::make(ring_capacity);
            if (!memory) return failed(message::Failure::Kind::Text);
            auto ends = (*memory)->ring();
            if (!ends) return failed(message::Failure::Kind::Text);
            state.ring.emplace(std::move(ends->second));
            state.frame_size = dsd_codec::pack::frame_size(choice->wire);
            state.played = state.taken = 0;
            state.rate = choice->rate;
            state.started = std::chrono::steady_clock::now();
            state.streaming = state.held = true;
            return reply(Reply{Reply::Done{}}, *memory);
        }
        if (std::holds_alternative<Request::FramesPlayed>(request->kind)) {
            if (!state.ring) return failed(message::Failure::Kind::Stopped);
            play_out(state);
            return reply(Reply{Reply::FramesPlayed{state.played}});
        }
        if (std::holds_alternative<Request::Stop>(request->kind)) {
            play_out(state);
            state.ring.reset();
            state.streaming = false;
        } else if (std::holds_alternative<Request::Pause>(request->kind)) {
            state.streaming = false;
        } else if (std::holds_alternative<Request::Resume>(request->kind)) {
            state.streaming = state.ring.has_value();
        } else if (std::holds_alternative<Request::ReturnDac>(request->kind)) {
            state.ring.reset();
            state.streaming = state.held = false;
        }
        return done();
    }

    std::shared_ptr<State> state_;
    helper_link::testing::ScriptedHelper helper_;
};

}  // namespace app_bridge::testing
