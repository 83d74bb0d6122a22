/*
 * Collects the variables a service reports in its events, each with its current value. A table per
 * service pairs every variable with the action argument that carries the same value, so events and
 * action replies draw on one source, `transport::value`.
 */
#include <upnp_renderer/events/values.hpp>

#include <array>

#include <upnp_renderer/transport/value.hpp>

namespace upnp_renderer::events {

namespace {

// An evented variable and the out argument whose value it carries.
struct Evented {
    std::string_view variable;
    std::string_view argument;
};

// The order of the rows is the order in the event. Each pairing should agree with the
// description's table of related variables, as `CurrentTrack` and `Track` do.
constexpr std::array<Evented, 14> av_transport{{
    {"TransportState", "CurrentTransportState"},
    {"TransportStatus", "CurrentTransportStatus"},
    {"TransportPlaySpeed", "CurrentSpeed"},
    {"CurrentPlayMode", "PlayMode"},
    {"CurrentTransportActions", "Actions"},
    {"NumberOfTracks", "NrTracks"},
    {"CurrentTrack", "Track"},
    {"CurrentTrackDuration", "TrackDuration"},
    {"CurrentTrackURI", "TrackURI"},
    {"CurrentTrackMetaData", "TrackMetaData"},
    {"AVTransportURI", "CurrentURI"},
    {"AVTransportURIMetaData", "CurrentURIMetaData"},
    {"NextAVTransportURI", "NextURI"},
    {"NextAVTransportURIMetaData", "NextURIMetaData"},
}};

constexpr std::array<Evented, 3> rendering_control{{
    {"Volume", "CurrentVolume"},
    {"VolumeDB", "CurrentVolumeDB"},
    {"Mute", "CurrentMute"},
}};

// These are the variables the service description marks as evented.
constexpr std::array<Evented, 3> connection_manager{{
    {"SourceProtocolInfo", "Source"},
    {"SinkProtocolInfo", "Sink"},
    {"CurrentConnectionIDs", "ConnectionIDs"},
}};

std::span<const Evented> evented(description::Service service) {
    switch (service) {
        case description::Service::AVTransport: return av_transport;
        case description::Service::RenderingControl: return rendering_control;
        case description::Service::ConnectionManager: return connection_manager;
    }
    return {};
}

}  // namespace

// Takes the status from the caller, so all the pairs are drawn from the same one.
Pairs event_values(description::Service service, const transport::Status& status,
                   const transport::Backend& backend) {
    Pairs pairs;
    for (const auto& [variable, argument] : evented(service)) {
        // The lookup goes by argument, but the pair is labelled with the variable: `NrTracks` is
        // looked up and `NumberOfTracks` is reported.
        pairs.emplace_back(variable, transport::value(argument, status, backend));
    }
    return pairs;
}

// For callers without a status at hand: uses the backend's current one.
Pairs event_values(description::Service service, const transport::Backend& backend) {
    return event_values(service, backend.status().peek(), backend);
}

}  // namespace upnp_renderer::events
