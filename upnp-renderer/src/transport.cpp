#include <upnp_renderer/transport.hpp>

#include <upnp_renderer/transport/time.hpp>

namespace upnp_renderer::transport {

std::string_view state_name(TransportState state) {
    switch (state) {
        case TransportState::NoMediaPresent: return "NO_MEDIA_PRESENT";
        case TransportState::Stopped: return "STOPPED";
        case TransportState::Transitioning: return "TRANSITIONING";
        case TransportState::Playing: return "PLAYING";
        case TransportState::PausedPlayback: return "PAUSED_PLAYBACK";
    }
    return "STOPPED";
}

std::optional<Duration> Track::stated_duration() const {
    // Read as plain text: players write the length as an attribute of the
    // first res element, and malformed metadata must not fail the track.
    constexpr std::string_view marker = " duration=\"";
    const std::string_view text = metadata;
    const auto at = text.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    auto rest = text.substr(at + marker.size());
    rest = rest.substr(0, rest.find('"'));
    return parse_time(rest);
}

ActionError bad_args() { return {402, "Invalid Args"}; }

ActionError shutting_down() { return {501, "shutting down"}; }

}  // namespace upnp_renderer::transport
