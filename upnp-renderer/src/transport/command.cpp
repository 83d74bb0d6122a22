/*
 * Translates a parsed SOAP action into a transport command without carrying anything out.
 * command() picks the branch by the exact, case-sensitive action name and leaves longer argument
 * checks to a helper. The outcome is an error to report, a Command, or an empty optional for an
 * action that is accepted but needs no command. `before` is only read, to learn whether a track is
 * loaded and which volume range applies.
 */
#include <upnp_renderer/transport/command.hpp>

#include <limits>

#include <upnp_renderer/transport/time.hpp>
#include <upnp_renderer/transport/value.hpp>

namespace upnp_renderer::transport {

namespace {

using Result = std::expected<std::optional<Command>, ActionError>;

// A decimal with an optional sign ("-" only when `negative_allowed`), digits only,
// within [low, high].
std::optional<long> parse_integer(std::string_view text, bool negative_allowed, long low, long high) {
    bool negative = false;
    // When a minus is not allowed it stays in the text, and the digit check below rejects it.
    if (!text.empty() && (text.front() == '+' || (negative_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches an empty text as well as a lone sign.
    if (text.empty()) {
        return std::nullopt;
    }
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // The margin of one lets the magnitude of the lowest 16-bit number through: "-32768"
        // reaches 32768, passes here and is then negated into range. An unsigned "32768" passes
        // here too, but fails the final check against 32767.
        if (value > high + 1L) {
            return std::nullopt;  // stops long texts before they overflow
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

Result set_volume(const soap::Action& action, const Status& before) {
    const auto desired = action.get("DesiredVolume");
    if (!desired) {
        return std::unexpected(bad_args());
    }
    const auto v = parse_integer(soap::trim(*desired), false, 0, 255);
    if (!v) {
        return std::unexpected(bad_args());
    }
    // The argument is judged first, so a bad volume is an error even when no range is known; a
    // good one is then accepted without a command.
    if (!before.range) {
        return std::nullopt;
    }
    return Command{Volume{volume_for_percent(static_cast<std::uint8_t>(*v), *before.range)}};
}

Result set_volume_db(const soap::Action& action, const Status& before) {
    const auto desired = action.get("DesiredVolumeDB");
    if (!desired) {
        return std::unexpected(bad_args());
    }
    const auto steps = parse_integer(soap::trim(*desired), true, std::numeric_limits<std::int16_t>::min(),
                                     std::numeric_limits<std::int16_t>::max());
    if (!steps) {
        return std::unexpected(bad_args());
    }
    if (!before.range) {
        return std::nullopt;
    }
    // The argument counts steps of 1/256 dB: -2560 becomes -10.0. Every 16-bit step divided by 256
    // fits a float exactly.
    return Command{Volume{static_cast<float>(static_cast<double>(*steps) / 256.0)}};
}

Result set_mute(const soap::Action& action) {
    const auto desired = action.get("DesiredMute");
    if (!desired) {
        return std::unexpected(bad_args());
    }
    std::string text(soap::trim(*desired));
    // Lowers ASCII letters only, independent of the locale, so "YES" and "True" are understood.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (text == "1" || text == "true" || text == "yes") {
        return Command{Mute{true}};
    }
    if (text == "0" || text == "false" || text == "no") {
        return Command{Mute{false}};
    }
    return std::unexpected(bad_args());
}

Result seek(const soap::Action& action) {
    const auto unit = action.get("Unit");
    const auto target = action.get("Target");
    if (!unit || !target) {
        return std::unexpected(bad_args());
    }
    const auto mode = soap::trim(*unit);
    // The unit is checked before the target, so an unsupported unit gives 710 even if the target
    // is malformed too. Both accepted units lead to the same Seek.
    if (mode != "REL_TIME" && mode != "ABS_TIME") {
        return std::unexpected(ActionError{710, "Seek mode not supported"});
    }
    const auto to = parse_time(soap::trim(*target));
    if (!to) {
        return std::unexpected(ActionError{711, "Illegal seek target"});
    }
    return Command{Seek{*to}};
}

// The track of a Set...URI action; none when the trimmed URI is empty.
std::expected<std::optional<Track>, ActionError> track(const soap::Action& action,
                                                       std::string_view uri_name,
                                                       std::string_view metadata_name) {
    // A missing URI argument is an error, unlike one that is present but blank.
    const auto uri = action.get(uri_name);
    if (!uri) {
        return std::unexpected(bad_args());
    }
    const auto trimmed = soap::trim(*uri);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Missing metadata is taken as empty rather than refused, and present metadata is kept
    // untrimmed.
    return Track{std::string(trimmed), std::string(action.get(metadata_name).value_or(""))};
}

}  // namespace

Result command(const soap::Action& action, const Status& before) {
    const std::string_view name = action.name;
    if (name == "SetAVTransportURI") {
        auto loaded = track(action, "CurrentURI", "CurrentURIMetaData");
        if (!loaded) {
            return std::unexpected(std::move(loaded.error()));
        }
        // `loaded` is an optional inside an expected: the outer test above caught errors, this one
        // finds a blank URI, which stops playback instead of loading.
        if (!*loaded) {
            return Command{Stop{}};
        }
        return Command{Load{std::move(**loaded)}};
    }
    if (name == "SetNextAVTransportURI") {
        auto queued = track(action, "NextURI", "NextURIMetaData");
        if (!queued) {
            return std::unexpected(std::move(queued.error()));
        }
        // Here a blank URI is passed on as a Next without a track, not turned into a Stop.
        return Command{Next{std::move(*queued)}};
    }
    if (name == "Play") {
        // Play alone depends on a loaded track; Pause and Stop yield their commands in any state.
        if (!before.current) {
            return std::unexpected(ActionError{701, "Nothing is loaded"});
        }
        return Command{Play{}};
    }
    if (name == "Pause") {
        return Command{Pause{}};
    }
    if (name == "Stop") {
        return Command{Stop{}};
    }
    if (name == "Seek") {
        return seek(action);
    }
    if (name == "Next" || name == "Previous") {
        return std::unexpected(ActionError{701, "The player controls the track order"});
    }
    if (name == "SetPlayMode") {
        const auto mode = action.get("NewPlayMode");
        if (!mode) {
            return std::unexpected(bad_args());
        }
        if (soap::trim(*mode) != "NORMAL") {
            return std::unexpected(ActionError{712, "Play mode not supported"});
        }
        // NORMAL is the sole mode accepted, so there is nothing to switch.
        return std::nullopt;
    }
    if (name == "SetVolume") {
        return set_volume(action, before);
    }
    if (name == "SetVolumeDB") {
        return set_volume_db(action, before);
    }
    if (name == "SetMute") {
        return set_mute(action);
    }
    // An unmatched name gives the same empty result as an accepted action without a command, so
    // this value alone does not tell the two apart.
    return std::nullopt;
}

}  // namespace upnp_renderer::transport
