/*
 * Turns a playback status into the text of UPnP state variables and converts between decibels and
 * the 0..100 volume scale. The entry value() matches a variable's name, then formats the field
 * behind it with the helpers here, with format_time or with the backend's formats.
 * volume_for_percent and percent both build on volume_floor, so they must change together for a
 * volume that is set to read back the same. No state is kept between calls.
 */
#include <upnp_renderer/transport/value.hpp>

#include <algorithm>
#include <cmath>

#include <upnp_renderer/description.hpp>
#include <upnp_renderer/transport/time.hpp>

namespace upnp_renderer::transport {

namespace {

constexpr float lowest_floor = -60.0f;

// Where Volume 1..100 starts: the range's minimum, but not below -60 dB, since
// the bottom of a DAC's range is silence for every practical purpose. When the
// whole range lies at or below -60 dB that floor would turn the scale upside
// down, so the whole range is used instead; a range with no span has none.
std::optional<float> volume_floor(VolumeRange range) {
    // std::max would pass a NaN minimum through, as comparing with NaN is false, so it is replaced
    // first. A range of -127..0 gets -60, one of -40..0 keeps -40.
    const float floor = std::isnan(range.min) ? lowest_floor : std::max(range.min, lowest_floor);
    if (range.max > floor) {
        return floor;
    }
    // For -100..-70 the floor of -60 lies above the maximum, so the scale starts at -100. A NaN
    // maximum fails both comparisons and gives no floor.
    if (range.max > range.min) {
        return range.min;
    }
    return std::nullopt;
}

std::string track_uri(const std::optional<Track>& track) { return track ? track->uri : std::string(); }

std::string track_metadata(const std::optional<Track>& track) {
    return track ? track->metadata : std::string();
}

std::string actions_for(TransportState state) {
    switch (state) {
        case TransportState::NoMediaPresent: return "";
        case TransportState::Stopped: return "Play,Seek";
        case TransportState::Transitioning:
        case TransportState::Playing: return "Pause,Stop,Seek";
        case TransportState::PausedPlayback: return "Play,Stop,Seek";
    }
    return "";
}

}  // namespace

float volume_for_percent(std::uint8_t v, VolumeRange range) {
    v = std::min<std::uint8_t>(v, 100);
    // Zero is not on the scale but jumps to the range's own minimum: for -127..0, 0 gives -127 dB,
    // 1 gives -59.4 and 50 gives -30.
    if (v == 0) {
        return range.min;
    }
    const auto floor = volume_floor(range);
    if (!floor) {
        return range.max;
    }
    return *floor + ((range.max - *floor) * static_cast<float>(v)) / 100.0f;
}

std::uint8_t percent(const Status& status) {
    if (!status.volume_db || !status.range) {
        return 100;
    }
    const float volume = *status.volume_db;
    const auto range = *status.range;
    const auto floor = volume_floor(range);
    if (!floor) {
        return volume >= range.max ? 100 : 0;
    }
    const float p = (volume - *floor) / (range.max - *floor) * 100.0f;
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // before the cast.
    if (std::isnan(p)) {
        return 0;
    }
    return static_cast<std::uint8_t>(std::round(std::clamp(p, 0.0f, 100.0f)));
}

std::int16_t db_steps(float db) {
    if (std::isnan(db)) {
        return 0;
    }
    // Counts in 1/256 dB, so -60 dB becomes -15360; -200 dB would be -51200 and is held at -32768,
    // the lowest value the result can represent.
    const double steps = std::round(static_cast<double>(db) * 256.0);
    return static_cast<std::int16_t>(std::clamp(steps, -32768.0, 32767.0));
}

std::string value(std::string_view name, const Status& status, const Backend& backend) {
    // An empty `b` stands for no second name, so an empty `name` matches nothing.
    const auto is = [&](std::string_view a, std::string_view b = {}) {
        return name == a || (!b.empty() && name == b);
    };
    const std::string loaded = status.current ? "1" : "0";
    if (is("CurrentTransportState")) return std::string(state_name(status.state));
    if (is("CurrentTransportStatus")) return status.error ? "ERROR_OCCURRED" : "OK";
    if (is("CurrentSpeed")) return "1";
    if (is("NrTracks", "Track")) return loaded;
    if (is("MediaDuration", "TrackDuration")) {
        // Whole seconds only: 205.9 s reads 0:03:25.
        return status.duration ? format_time(status.duration->seconds) : "0:00:00";
    }
    if (is("RelTime", "AbsTime")) return format_time(status.position.seconds);
    if (is("RelCount", "AbsCount")) return "2147483647";
    if (is("CurrentURI", "TrackURI")) return track_uri(status.current);
    if (is("CurrentURIMetaData", "TrackMetaData")) return track_metadata(status.current);
    if (is("NextURI")) return track_uri(status.next);
    if (is("NextURIMetaData")) return track_metadata(status.next);
    if (is("PlayMedium", "PlayMedia")) return "NETWORK";
    if (is("PlayMode")) return "NORMAL";
    if (is("Actions")) return actions_for(status.state);
    if (is("CurrentPresetNameList")) return "FactoryDefaults";
    if (is("CurrentMute")) return status.mute ? "1" : "0";
    if (is("CurrentVolume")) return std::to_string(percent(status));
    if (is("CurrentVolumeDB")) {
        return std::to_string(status.volume_db ? db_steps(*status.volume_db) : 0);
    }
    if (is("MinValueDB")) return std::to_string(status.range ? db_steps(status.range->min) : 0);
    if (is("MaxValueDB")) return std::to_string(status.range ? db_steps(status.range->max) : 0);
    if (is("Sink")) return description::sink_protocol_info(backend.formats());
    if (is("Source", "ProtocolInfo") || is("PeerConnectionManager")) return "";
    if (is("ConnectionIDs", "RcsID") || is("AVTransportID")) return "0";
    if (is("PeerConnectionID")) return "-1";
    if (is("Direction")) return "Input";
    if (is("Status")) return "OK";
    return "NOT_IMPLEMENTED";
}

}  // namespace upnp_renderer::transport
