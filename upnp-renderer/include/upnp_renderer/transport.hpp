#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <dsd_codec/format.hpp>
#include <runtime/watch.hpp>

namespace upnp_renderer::transport {

// A span of time as whole seconds and nanoseconds. Seek targets may be as large
// as 2^64 seconds, beyond what std::chrono::nanoseconds holds.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;  // below 1'000'000'000

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

enum class TransportState : std::uint8_t {
    NoMediaPresent = 0,
    Stopped = 1,
    Transitioning = 2,
    Playing = 3,
    PausedPlayback = 4,
};

// The UPnP name of a state ("NO_MEDIA_PRESENT", "STOPPED", ...).
std::string_view state_name(TransportState state);

// A track as the player handed it over.
struct Track {
    std::string uri;       // trimmed of white space
    std::string metadata;  // DIDL-Lite exactly as received, possibly empty

    // The length the metadata states in its first ` duration="..."`, or none.
    std::optional<Duration> stated_duration() const;

    friend bool operator==(const Track&, const Track&) = default;
};

// The DAC's volume range in dB.
struct VolumeRange {
    float min = 0;
    float max = 0;

    friend bool operator==(const VolumeRange&, const VolumeRange&) = default;
};

// What the session publishes about the transport; readers work on copies.
struct Status {
    std::optional<Track> current;  // set by SetAVTransportURI
    std::optional<Track> next;     // set by SetNextAVTransportURI
    Duration position;
    std::optional<Duration> duration;  // none while unknown
    std::optional<float> volume_db;    // none without a DAC
    std::optional<VolumeRange> range;  // none without a DAC
    bool mute = false;
    TransportState state = TransportState::NoMediaPresent;
    std::optional<std::string> error;  // the last failure; makes the status ERROR_OCCURRED

    friend bool operator==(const Status&, const Status&) = default;
};

// The commands control actions turn into; the variant index is the command's tag.
struct Load {
    Track track;
    friend bool operator==(const Load&, const Load&) = default;
};
struct Next {
    std::optional<Track> track;  // none clears the queued track
    friend bool operator==(const Next&, const Next&) = default;
};
struct Play {
    friend bool operator==(const Play&, const Play&) = default;
};
struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Seek {
    Duration target;  // from the start of the track
    friend bool operator==(const Seek&, const Seek&) = default;
};
struct Volume {
    float db = 0;
    friend bool operator==(const Volume&, const Volume&) = default;
};
struct Mute {
    bool on = false;
    friend bool operator==(const Mute&, const Mute&) = default;
};

using Command = std::variant<Load, Next, Play, Pause, Stop, Seek, Volume, Mute>;

// A refused or failed action: the UPnP error code and its errorDescription.
struct ActionError {
    std::uint16_t code = 0;
    std::string text;

    friend bool operator==(const ActionError&, const ActionError&) = default;
};

// 402 "Invalid Args".
ActionError bad_args();

// 501 "shutting down": what `act` gives once the session cannot answer any more.
ActionError shutting_down();

using ActResult = std::expected<void, ActionError>;

// The renderer's one view of the playback session.
class Backend {
public:
    virtual ~Backend() = default;

    // The formats the current DAC can play, in the session's order; empty
    // when no DAC is known.
    virtual std::vector<dsd_codec::Format> formats() const = 0;

    // Completes once the session has carried the command out or refused it;
    // with shutting_down() when the session is gone. Never blocks a thread.
    virtual boost::asio::awaitable<ActResult> act(Command command) = 0;

    // A new reader of the session's status channel. Readers take a copy
    // (`peek`) and drop it; an event task keeps its reader to wait for changes.
    virtual runtime::watch::Receiver<Status> status() const = 0;
};

}  // namespace upnp_renderer::transport
