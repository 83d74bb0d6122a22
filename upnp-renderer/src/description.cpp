/*
 * Builds the XML that tells a UPnP control point what this renderer offers: the device
 * description, with its list of services, and one service description (SCPD) per service. Constant
 * tables drive it: `actions` picks a service's table, `related_variable` maps each argument to a
 * state variable, and `variable_type` supplies that variable's type. `build_scpd` joins the three,
 * and `scpd_xml` keeps its result for the life of the process. `outputs` reads the same action
 * tables, so the argument names it hands out agree with the published description.
 */
#include <upnp_renderer/description.hpp>

#include <set>

#include <upnp_renderer/soap/escape.hpp>

namespace upnp_renderer::description {

namespace {

// Each row holds an action's name, its input arguments and its output arguments, the last two as
// space-separated lists whose order becomes the order in the SCPD. The array size must match the
// rows: too small fails to compile, while too large compiles and leaves empty rows that would be
// published as nameless actions.
constexpr std::array<ActionSpec, 15> av_transport{{
    {"SetAVTransportURI", "InstanceID CurrentURI CurrentURIMetaData", ""},
    {"SetNextAVTransportURI", "InstanceID NextURI NextURIMetaData", ""},
    {"GetMediaInfo", "InstanceID",
     "NrTracks MediaDuration CurrentURI CurrentURIMetaData NextURI NextURIMetaData PlayMedium "
     "RecordMedium WriteStatus"},
    {"GetTransportInfo", "InstanceID", "CurrentTransportState CurrentTransportStatus CurrentSpeed"},
    {"GetPositionInfo", "InstanceID",
     "Track TrackDuration TrackMetaData TrackURI RelTime AbsTime RelCount AbsCount"},
    {"GetDeviceCapabilities", "InstanceID", "PlayMedia RecMedia RecQualityModes"},
    {"GetTransportSettings", "InstanceID", "PlayMode RecQualityMode"},
    {"GetCurrentTransportActions", "InstanceID", "Actions"},
    {"SetPlayMode", "InstanceID NewPlayMode", ""},
    {"Play", "InstanceID Speed", ""},
    {"Pause", "InstanceID", ""},
    {"Stop", "InstanceID", ""},
    {"Seek", "InstanceID Unit Target", ""},
    {"Next", "InstanceID", ""},
    {"Previous", "InstanceID", ""},
}};

// DB here is part of separate actions and arguments: `GetVolume` and `GetVolumeDB` lead to the
// distinct variables `Volume` and `VolumeDB`, each with its own type below.
constexpr std::array<ActionSpec, 9> rendering_control{{
    {"ListPresets", "InstanceID", "CurrentPresetNameList"},
    {"SelectPreset", "InstanceID PresetName", ""},
    {"GetMute", "InstanceID Channel", "CurrentMute"},
    {"SetMute", "InstanceID Channel DesiredMute", ""},
    {"GetVolume", "InstanceID Channel", "CurrentVolume"},
    {"SetVolume", "InstanceID Channel DesiredVolume", ""},
    {"GetVolumeDB", "InstanceID Channel", "CurrentVolumeDB"},
    {"SetVolumeDB", "InstanceID Channel DesiredVolumeDB", ""},
    {"GetVolumeDBRange", "InstanceID Channel", "MinValueDB MaxValueDB"},
}};

// The first two actions take no input, so their lists are empty and `split_names` yields nothing
// for them.
constexpr std::array<ActionSpec, 3> connection_manager{{
    {"GetProtocolInfo", "", "Source Sink"},
    {"GetCurrentConnectionIDs", "", "ConnectionIDs"},
    {"GetCurrentConnectionInfo", "ConnectionID",
     "RcsID AVTransportID ProtocolInfo PeerConnectionManager PeerConnectionID Direction Status"},
}};

// Needed only where an argument's variable is not simply its own name behind `A_ARG_TYPE_`;
// `related_variable` composes that form for arguments without a row.
struct Related {
    std::string_view argument;
    std::string_view variable;
};

// Several arguments may share a variable: `CurrentVolume` and `DesiredVolume` both lead to
// `Volume`, which is then declared once. A new argument whose variable has a name of its own needs
// a row here, or the SCPD will declare an `A_ARG_TYPE_` variable instead.
constexpr std::array<Related, 45> related{{
    {"CurrentURI", "AVTransportURI"},
    {"CurrentURIMetaData", "AVTransportURIMetaData"},
    {"NextURI", "NextAVTransportURI"},
    {"NextURIMetaData", "NextAVTransportURIMetaData"},
    {"NrTracks", "NumberOfTracks"},
    {"MediaDuration", "CurrentMediaDuration"},
    {"PlayMedium", "PlaybackStorageMedium"},
    {"RecordMedium", "RecordStorageMedium"},
    {"WriteStatus", "RecordMediumWriteStatus"},
    {"CurrentTransportState", "TransportState"},
    {"CurrentTransportStatus", "TransportStatus"},
    {"CurrentSpeed", "TransportPlaySpeed"},
    {"Speed", "TransportPlaySpeed"},
    {"Track", "CurrentTrack"},
    {"TrackDuration", "CurrentTrackDuration"},
    {"TrackMetaData", "CurrentTrackMetaData"},
    {"TrackURI", "CurrentTrackURI"},
    {"RelTime", "RelativeTimePosition"},
    {"AbsTime", "AbsoluteTimePosition"},
    {"RelCount", "RelativeCounterPosition"},
    {"AbsCount", "AbsoluteCounterPosition"},
    {"PlayMedia", "PossiblePlaybackStorageMedia"},
    {"RecMedia", "PossibleRecordStorageMedia"},
    {"RecQualityModes", "PossibleRecordQualityModes"},
    {"PlayMode", "CurrentPlayMode"},
    {"NewPlayMode", "CurrentPlayMode"},
    {"RecQualityMode", "CurrentRecordQualityMode"},
    {"Actions", "CurrentTransportActions"},
    {"Unit", "A_ARG_TYPE_SeekMode"},
    {"Target", "A_ARG_TYPE_SeekTarget"},
    {"CurrentPresetNameList", "PresetNameList"},
    {"CurrentMute", "Mute"},
    {"DesiredMute", "Mute"},
    {"CurrentVolume", "Volume"},
    {"DesiredVolume", "Volume"},
    {"CurrentVolumeDB", "VolumeDB"},
    {"DesiredVolumeDB", "VolumeDB"},
    {"MinValueDB", "VolumeDB"},
    {"MaxValueDB", "VolumeDB"},
    {"Source", "SourceProtocolInfo"},
    {"Sink", "SinkProtocolInfo"},
    {"ConnectionIDs", "CurrentConnectionIDs"},
    {"Status", "A_ARG_TYPE_ConnectionStatus"},
    {"PeerConnectionManager", "A_ARG_TYPE_ConnectionManager"},
    {"PeerConnectionID", "A_ARG_TYPE_ConnectionID"},
}};

// A state variable's type where it is not a plain, unevented string.
struct VariableType {
    // Must equal the name `related_variable` returns, prefix included, or the row is never found
    // and the variable is published as a string.
    std::string_view name;
    std::string_view data_type;
    // True for the variables that ConnectionManager events as properties of their own. Those of
    // the other two services travel inside `LastChange`, so they stay false here.
    bool send_events;
    // Markup placed after the data type as it stands, without escaping, so it must be well-formed
    // XML.
    std::string_view further;
};

// Only exceptions to the default need a row. `TransportState`, for example, has none and comes out
// as an unevented string.
constexpr std::array<VariableType, 14> variable_types{{
    {"SourceProtocolInfo", "string", true, ""},
    {"SinkProtocolInfo", "string", true, ""},
    {"CurrentConnectionIDs", "string", true, ""},
    {"Mute", "boolean", false, ""},
    {"Volume", "ui2", false,
     "<allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step></allowedValueRange>"},
    {"VolumeDB", "i2", false, ""},
    {"CurrentTrack", "ui4", false, ""},
    {"NumberOfTracks", "ui4", false, ""},
    {"A_ARG_TYPE_InstanceID", "ui4", false, ""},
    {"RelativeCounterPosition", "i4", false, ""},
    {"AbsoluteCounterPosition", "i4", false, ""},
    {"A_ARG_TYPE_ConnectionID", "i4", false, ""},
    {"A_ARG_TYPE_AVTransportID", "i4", false, ""},
    {"A_ARG_TYPE_RcsID", "i4", false, ""},
}};

// Falls back to a plain string for names without a row. The fallback's `name` is a view of the
// caller's text, so the result must not outlive that text; `build_scpd` uses it only while the
// set's entry exists.
VariableType variable_type(std::string_view name) {
    for (const auto& type : variable_types) {
        if (type.name == name) {
            return type;
        }
    }
    return {name, "string", false, ""};
}

// The names of a space-separated list, empty names dropped.
std::vector<std::string_view> split_names(std::string_view list) {
    // The names are views into `list`, not copies, so they are valid only as long as the text
    // behind it. The tables consist of string literals, which last for the whole run.
    std::vector<std::string_view> names;
    while (!list.empty()) {
        const auto end = list.find(' ');
        // Without a further space `end` is npos and `substr` takes the whole rest, which is the
        // last name.
        const auto name = list.substr(0, end);
        if (!name.empty()) {
            names.push_back(name);
        }
        if (end == std::string_view::npos) {
            break;
        }
        // Skips the space as well. "A  B" gives "A", then an empty name that is dropped, then "B";
        // a trailing space leaves an empty list, which ends the loop.
        list.remove_prefix(end + 1);
    }
    return names;
}

// Makes one pass over the actions that writes their markup and collects the variables they refer
// to, then declares those variables. An argument therefore cannot refer to a variable missing from
// the state table.
std::string build_scpd(Service service) {
    std::string actions_text;
    // The set removes duplicates and sorts: `Volume` is used by both `GetVolume` and `SetVolume`
    // but declared once, and the output order is the same on every run.
    std::set<std::string> variables;
    for (const auto& action : actions(service)) {
        std::string arguments;
        const auto add = [&](std::string_view list, std::string_view direction) {
            for (const auto argument : split_names(list)) {
                auto variable = related_variable(argument);
                arguments.append("<argument><name>").append(argument);
                arguments.append("</name><direction>").append(direction);
                arguments.append("</direction><relatedStateVariable>").append(variable);
                arguments.append("</relatedStateVariable></argument>");
                // Comes last because the move empties `variable`, whose text the lines above still
                // need.
                variables.insert(std::move(variable));
            }
        };
        // Inputs are written before outputs; both calls append to the same argument list.
        add(action.inputs, "in");
        add(action.outputs, "out");
        actions_text.append("<action><name>").append(action.name);
        actions_text.append("</name><argumentList>").append(arguments);
        actions_text.append("</argumentList></action>");
    }
    std::string variables_text;
    // No action has `LastChange` as an argument, so the set cannot supply it and it is added by
    // hand. ConnectionManager events its variables one by one and has no such variable.
    if (service != Service::ConnectionManager) {
        variables_text =
            "<stateVariable sendEvents=\"yes\"><name>LastChange</name><dataType>string</dataType>"
            "</stateVariable>";
    }
    for (const auto& variable : variables) {
        const auto type = variable_type(variable);
        variables_text.append("<stateVariable sendEvents=\"").append(type.send_events ? "yes" : "no");
        variables_text.append("\"><name>").append(variable);
        variables_text.append("</name><dataType>").append(type.data_type);
        variables_text.append("</dataType>").append(type.further);
        variables_text.append("</stateVariable>");
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>" +
           actions_text + "</actionList><serviceStateTable>" + variables_text +
           "</serviceStateTable></scpd>";
}

// Derives the three paths from the service's name: RenderingControl gets `/RenderingControl.xml`,
// `/RenderingControl/control` and `/RenderingControl/event`. Whatever answers these requests must
// use the same paths, as control points learn them only from here.
std::string service_element(Service service) {
    const std::string n(name(service));
    return "<service><serviceType>" + service_type(service) +
           "</serviceType><serviceId>urn:upnp-org:serviceId:" + n + "</serviceId><SCPDURL>/" + n +
           ".xml</SCPDURL><controlURL>/" + n + "/control</controlURL><eventSubURL>/" + n +
           "/event</eventSubURL></service>";
}

}  // namespace

// The one spelling used for the service type, the service id and the URL paths, so a change here
// changes all of them. The empty result is for a value that is none of the three cases.
std::string_view name(Service service) {
    switch (service) {
        case Service::AVTransport: return "AVTransport";
        case Service::RenderingControl: return "RenderingControl";
        case Service::ConnectionManager: return "ConnectionManager";
    }
    return "";
}

// The reverse of `name`, found by comparing with it, so the two cannot drift apart. The match is
// exact and respects case: "avtransport" gives nothing.
std::optional<Service> service_named(std::string_view text) {
    for (const auto service : services) {
        if (name(service) == text) {
            return service;
        }
    }
    return std::nullopt;
}

// For AVTransport this gives `urn:schemas-upnp-org:service:AVTransport:1`.
std::string service_type(Service service) {
    return "urn:schemas-upnp-org:service:" + std::string(name(service)) + ":1";
}

// The span refers to a constant table and stays valid for the whole run.
std::span<const ActionSpec> actions(Service service) {
    switch (service) {
        case Service::AVTransport: return av_transport;
        case Service::RenderingControl: return rendering_control;
        case Service::ConnectionManager: return connection_manager;
    }
    return {};
}

// Nothing and an empty list mean different things: "Play" on AVTransport gives an empty list,
// since the action exists without outputs, whereas "Play" on RenderingControl gives nothing.
std::optional<std::vector<std::string_view>> outputs(Service service, std::string_view action) {
    for (const auto& row : actions(service)) {
        if (row.name == action) {
            return split_names(row.outputs);
        }
    }
    return std::nullopt;
}

// Returns a string of its own because the fallback is composed on the spot: `InstanceID` has no
// row and becomes `A_ARG_TYPE_InstanceID`, which `variable_types` then declares as ui4.
std::string related_variable(std::string_view argument) {
    for (const auto& row : related) {
        if (row.argument == argument) {
            return std::string(row.variable);
        }
    }
    return std::string("A_ARG_TYPE_").append(argument);
}

// The friendly name and the UDN come from the caller and are escaped; the remaining text is fixed.
// `udn` is expected without the `uuid:` prefix, which is added here.
std::string device_xml(std::string_view friendly_name, std::string_view udn) {
    std::string service_list;
    for (const auto service : services) {
        service_list += service_element(service);
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><device><deviceType>" +
           std::string(device_type) + "</deviceType><friendlyName>" + soap::escape(friendly_name) +
           "</friendlyName><manufacturer>Brevant Labs</manufacturer><modelName>Tessaline</modelName>"
           "<modelNumber>1</modelNumber><UDN>uuid:" +
           soap::escape(udn) + "</UDN><serviceList>" + service_list + "</serviceList></device></root>";
}

// The returned reference stays valid until static objects are destroyed at exit, so callers may
// keep it without copying.
const std::string& scpd_xml(Service service) {
    // Function-local statics: built on first use, once, even when requests race.
    switch (service) {
        case Service::AVTransport: {
            static const std::string text = build_scpd(Service::AVTransport);
            return text;
        }
        case Service::RenderingControl: {
            static const std::string text = build_scpd(Service::RenderingControl);
            return text;
        }
        // Leaves the switch for the static below, which also gives the function a return for any
        // other value.
        case Service::ConnectionManager: break;
    }
    static const std::string text = build_scpd(Service::ConnectionManager);
    return text;
}

// Lists what the given formats allow as comma-separated protocol entries. File types come first,
// each group added once if any format calls for it, followed by one raw PCM entry per 16 or 24 bit
// format. No formats give an empty string.
std::string sink_protocol_info(std::span<const dsd_codec::Format> formats) {
    std::vector<std::string> mimes;
    const auto any = [&](bool pcm) {
        for (const auto& format : formats) {
            if (format.pcm == pcm) {
                return true;
            }
        }
        return false;
    };
    if (any(false)) {
        mimes.insert(mimes.end(), {"audio/dsf", "audio/x-dsf", "audio/dff", "audio/x-dff"});
    }
    if (any(true)) {
        mimes.insert(mimes.end(), {"audio/wav", "audio/x-wav"});
    }
    for (const auto& format : formats) {
        // Other PCM depths still count for the WAV types above but get no entry here. A format
        // with 24 bits and rate 96000 adds `audio/L24;rate=96000;channels=2`.
        if (format.pcm && (format.bits == 16 || format.bits == 24)) {
            mimes.push_back("audio/L" + std::to_string(format.bits) + ";rate=" +
                            std::to_string(format.rate) + ";channels=2");
        }
    }
    std::string text;
    for (const auto& mime : mimes) {
        if (!text.empty()) {
            text += ',';
        }
        // The MIME type is the third of four colon-separated fields, as in
        // `http-get:*:audio/dsf:*`.
        text.append("http-get:*:").append(mime).append(":*");
    }
    return text;
}

}  // namespace upnp_renderer::description
