#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "audio_ring/ring.hpp"
#include "helper_link/message.hpp"
#include "helper_link/output_error.hpp"
#include "uac2/caps.hpp"

namespace helper_link {

// What both sides ask of the DAC's output but the start, whose ring end differs: the
// app's output writes the ring, the helper's player reads it. Operations without a
// result report nothing: their failure shows at the next call that has one.
class OutputControls {
public:
    virtual ~OutputControls();

    // None when there is no DAC or it can't be described.
    virtual std::optional<uac2::caps::Capabilities> capabilities() = 0;
    virtual std::optional<message::VolumeRange> volume_range() = 0;
    virtual std::optional<float> volume_db() = 0;
    // Frames played since the stream started.
    virtual std::expected<std::uint64_t, OutputError> frames_played() = 0;
    virtual void set_volume_db(float db) = 0;
    virtual void set_mute(bool muted) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual std::expected<void, OutputError> resume() = 0;

protected:
    OutputControls() = default;
    OutputControls(const OutputControls&) = default;
    OutputControls& operator=(const OutputControls&) = default;
};

// The DAC's capabilities and its volume with its range, as the session's refresh asks for
// them. The volume is none without capabilities, and when the helper didn't answer.
struct CapabilitiesAndVolume {
    std::optional<uac2::caps::Capabilities> capabilities;
    std::optional<message::Reply::Volume> volume;
    friend bool operator==(const CapabilitiesAndVolume&, const CapabilitiesAndVolume&) = default;
};

// The audio output that the playback session drives. The app forwards each call to
// the helper; the helper carries them out on the USB DAC.
class Output : public OutputControls {
public:
    ~Output() override;

    // Starts streaming with the choice and gives the ring's writing end.
    virtual std::expected<audio_ring::Producer, OutputError> start(const uac2::caps::Choice& choice) = 0;
    // Both asked together, so that the helper takes them on one wake.
    virtual CapabilitiesAndVolume capabilities_and_volume() = 0;

protected:
    Output() = default;
    Output(const Output&) = default;
    Output& operator=(const Output&) = default;
};

}  // namespace helper_link
