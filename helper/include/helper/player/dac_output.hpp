#pragma once
// The helper's output on the USB DAC: the object behind every request of the app.
//
// It knows of a DAC while the system owns it, takes it when playback starts, keeps it for
// 60 s after playback stops and then gives it back. The user's volume and mute wishes hold
// across take and give-back, and a DAC never comes back louder than it was: the volume it
// had when given back is only ever lowered to, never raised to.
//
// Only the run loop's thread calls it. Besides it run the stream's thread and at most one
// volume ramp thread, which every volume change and every give-back first cancels (by the
// generation counter) and joins, so that one volume writer runs at a time. Every time here
// comes from the host's clock, the time base of the USB work, so the whole output runs in
// the simulation's virtual time in tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio_ring/ring.hpp"
#include "helper/player.hpp"
#include "helper_link/message.hpp"
#include "helper_link/output_error.hpp"
#include "uac2/caps.hpp"
#include "usb_engine/dac/dac.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/stream/stream.hpp"

namespace helper::player {

class DacOutput final : public Player {
public:
    using Log = std::function<void(std::string_view line)>;

    // Knows and holds nothing yet. The host outlives the output. On a simulated bus in
    // virtual time give the stream normal priority.
    DacOutput(usb_engine::host::Host& host, Log log,
              usb_engine::stream::Priority priority = usb_engine::stream::Priority::realtime);
    DacOutput(const DacOutput&) = delete;
    DacOutput& operator=(const DacOutput&) = delete;
    // Stops and gives back.
    ~DacOutput() override;

    // Also the output's housekeeping, which the run loop's tick relies on: lists the DACs,
    // notices an unplugged one, gives a DAC back 60 s after its stream stopped, and keeps
    // the volume wishes on the idle DAC.
    std::optional<uac2::caps::Capabilities> capabilities() override;
    std::optional<helper_link::message::VolumeRange> volume_range() override;
    // The target of the latest ramped change for 1 s after it, then the DAC's reading.
    std::optional<float> volume_db() override;
    std::expected<std::uint64_t, helper_link::OutputError> frames_played() override;
    void set_volume_db(float db) override;
    void set_mute(bool muted) override;
    // Stops the stream and lets go of its ring and setting.
    void stop() override;
    // Stops the stream but keeps its ring and setting, so that a resume continues the ring.
    void pause() override;
    std::expected<void, helper_link::OutputError> resume() override;

    std::expected<void, helper_link::OutputError> start_with(const uac2::caps::Choice& choice,
                                                             audio_ring::Consumer ring) override;
    std::optional<helper_link::message::DacInfo> info() override;
    helper_link::message::Report report() override;
    void give_back() override;

private:
    using Time = std::chrono::nanoseconds;

    // A DAC that the system owns, as listed and inspected.
    struct Known {
        usb_engine::dac::Found found;
        usb_engine::dac::Idle idle;
    };

    // Of the streams since the last start.
    struct Totals {
        std::uint64_t frames = 0;
        std::uint64_t gaps = 0;
        std::uint64_t underruns = 0;
        std::uint64_t bad_packets = 0;
    };

    struct LastSet {
        float db = 0;
        Time at{0};
    };

    Time now() const;
    // Whole seconds since a give-back at most 4: the DAC may still be on its way back.
    bool just_given_back(Time now) const;
    void halt();
    std::expected<void, helper_link::OutputError> start_steps(const uac2::caps::Choice& choice,
                                                              audio_ring::Consumer ring);
    // The held DAC is gone from the bus: let go of it and forget it.
    void let_go_of_unplugged();
    // The first DAC listed, inspected; a DAC that can't be used is logged once with why.
    std::optional<Known> inspect_first(const usb_engine::dac::Found& found);
    void cancel_ramp();
    void start_ramp(float from, float to);

    usb_engine::host::Host& host_;
    const Log log_;
    const usb_engine::stream::Priority priority_;

    std::optional<Known> known_;
    std::optional<float> saved_volume_;    // the DAC's volume when it was last given back
    std::optional<float> pending_volume_;  // asked for just after a give-back
    std::optional<Time> stopped_at_;       // the last stream's stop or the take; none while streaming
    std::optional<Time> given_back_at_;
    std::optional<LastSet> last_set_;
    std::optional<uac2::caps::DeviceId> announced_;  // the last DAC whose limits were logged
    std::optional<std::string> refused_;             // the last refusal of a DAC that was logged

    std::atomic<std::uint64_t> generation_{0};  // a ramp ends once this moves on
    std::shared_ptr<usb_engine::dac::Dac> held_;  // shared with the ramp thread
    std::optional<usb_engine::stream::Stream> stream_;
    std::optional<audio_ring::Consumer> kept_ring_;  // from the last halt, for a resume
    Totals totals_;
    std::thread ramp_;
    std::optional<uac2::caps::Choice> held_setting_;
    bool mute_wish_ = false;
};

}  // namespace helper::player
