/*
 * SOAP actions become player commands, and the player's status becomes the text of out arguments
 * and event variables. `command` takes an action and the status before it, and gives a command,
 * nothing to do, or a UPnP error. `value` and `events::event_values` go the other way, from a
 * status and a backend's formats to strings. The volume conversions are tested in both directions,
 * because a volume set in percent must read back as the same percent. Nothing is played: commands
 * are only compared, and the one backend here is a stub.
 */
#include <upnp_renderer/events/values.hpp>
#include <upnp_renderer/transport/command.hpp>
#include <upnp_renderer/transport/value.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace upnp_renderer::transport {
namespace {

using description::Service;
using ::testing::ElementsAre;
using ::testing::Pair;

// A backend with a format list and a status that the tests set directly. The value functions need
// one for the formats, and the overload without a status argument also reads the status from it.
class FixedBackend : public Backend {
public:
    std::vector<dsd_codec::Format> list;
    // Keeps both ends of the channel for the backend's lifetime. A test publishes a status by
    // sending through `first`.
    std::pair<runtime::watch::Sender<Status>, runtime::watch::Receiver<Status>> channel =
        runtime::watch::channel(Status{}, runtime::watch::on_change);

    std::vector<dsd_codec::Format> formats() const override { return list; }
    // Ignores the command and reports a default result.
    boost::asio::awaitable<ActResult> act(Command) override { co_return ActResult{}; }
    // Each call subscribes anew to the same sender instead of handing out the stored receiver.
    runtime::watch::Receiver<Status> status() const override { return channel.first.subscribe(); }
};

// The arguments stay an ordered list of pairs, so a test can repeat a name or leave one out.
soap::Action action(std::string name, std::vector<std::pair<std::string, std::string>> args = {}) {
    return {std::move(name), std::move(args)};
}

// A stopped player with a track. Volume, range, duration and next track stay unset, so tests that
// need them add them.
Status loaded() {
    Status status;
    status.current = Track{"http://127.0.0.1:8000/a.dsf", "<DIDL-Lite/>"};
    status.state = TransportState::Stopped;
    return status;
}

// Only the range is known here; the volume itself stays unset, which `percent` treats as a case of
// its own.
Status with_range(float min, float max) {
    Status status;
    status.range = VolumeRange{min, max};
    return status;
}

using Result = std::expected<std::optional<Command>, ActionError>;

Result error(std::uint16_t code, std::string text) { return std::unexpected(ActionError{code, std::move(text)}); }
// Success without a command: the action is valid but asks nothing of the player. This differs from
// an error, which the caller gets as a UPnP code.
Result nothing() { return std::optional<Command>{}; }
Result gives(Command c) { return std::optional<Command>{std::move(c)}; }

// The URI is trimmed but its metadata is kept byte for byte. A blank current URI means stop, and
// an empty next URI clears the next track, while a missing URI argument is error 402. Of the
// transport buttons only Play depends on a loaded track; Pause and Stop give their commands even
// with an empty status. Speed is ignored, so "2" still gives a plain Play.
TEST(Command, TransportActions) {
    struct Case {
        soap::Action action;
        // An empty status `{}` means that nothing is loaded.
        Status before;
        Result expected;
    };
    // Names are matched exactly: "play" is not Play and gives nothing, and "currenturi" doesn't
    // count as CurrentURI, so that row fails for want of its argument.
    const Case cases[] = {
        {action("SetAVTransportURI", {{"InstanceID", "0"}, {"CurrentURI", "  http://h/t  "},
                                      {"CurrentURIMetaData", " <DIDL-Lite> \n"}}),
         {}, gives(Load{{"http://h/t", " <DIDL-Lite> \n"}})},
        {action("SetAVTransportURI", {{"CurrentURI", "http://h/t"}}), {}, gives(Load{{"http://h/t", ""}})},
        {action("SetAVTransportURI", {{"CurrentURI", "   "}, {"CurrentURIMetaData", "x"}}), loaded(),
         gives(Stop{})},
        {action("SetAVTransportURI", {{"CurrentURIMetaData", "x"}}), {}, error(402, "Invalid Args")},
        {action("SetAVTransportURI", {{"currenturi", "http://h/t"}}), {}, error(402, "Invalid Args")},
        // The first of repeated arguments counts.
        {action("SetAVTransportURI", {{"CurrentURI", "http://h/1"}, {"CurrentURI", "http://h/2"}}), {},
         gives(Load{{"http://h/1", ""}})},
        {action("SetNextAVTransportURI", {{"NextURI", "http://h/n"}, {"NextURIMetaData", "m"}}), {},
         gives(Next{Track{"http://h/n", "m"}})},
        {action("SetNextAVTransportURI", {{"NextURI", ""}}), loaded(), gives(Next{std::nullopt})},
        {action("SetNextAVTransportURI", {}), {}, error(402, "Invalid Args")},
        {action("Play", {{"Speed", "2"}}), loaded(), gives(Play{})},
        {action("Play"), {}, error(701, "Nothing is loaded")},
        {action("Pause"), {}, gives(Pause{})},
        {action("Stop"), {}, gives(Stop{})},
        {action("Next"), loaded(), error(701, "The player controls the track order")},
        {action("Previous"), loaded(), error(701, "The player controls the track order")},
        {action("SetPlayMode", {{"NewPlayMode", " NORMAL "}}), {}, nothing()},
        {action("SetPlayMode", {{"NewPlayMode", "SHUFFLE"}}), {}, error(712, "Play mode not supported")},
        {action("SetPlayMode", {{"NewPlayMode", "normal"}}), {}, error(712, "Play mode not supported")},
        {action("SetPlayMode"), {}, error(402, "Invalid Args")},
        {action("GetTransportInfo"), loaded(), nothing()},
        {action("SelectPreset", {{"PresetName", "FactoryDefaults"}}), {}, nothing()},
        {action("GetProtocolInfo"), {}, nothing()},
        {action("play"), loaded(), nothing()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command(c.action, c.before), c.expected) << c.action.name;
    }
}

// Unit and target are both trimmed first. An unknown unit is error 710, a target that doesn't
// parse is 711, and a missing argument of either kind is 402.
TEST(Command, Seek) {
    const auto seek = [](std::string unit, std::string target) {
        return command(action("Seek", {{"InstanceID", "0"}, {"Unit", unit}, {"Target", target}}), loaded());
    };
    // 1 h, 2 min and 3.5 s are 3600 + 120 + 3 = 3723 seconds and 500,000,000 nanoseconds.
    EXPECT_EQ(seek("REL_TIME", "1:02:03.5"), gives(Seek{{3723, 500'000'000}}));
    EXPECT_EQ(seek(" ABS_TIME ", " 0:00:10 "), gives(Seek{{10, 0}}));
    EXPECT_EQ(seek("REL_TIME", "99:00:00"), gives(Seek{{356400, 0}}));  // not checked against the length
    EXPECT_EQ(seek("rel_time", "0:00:10"), error(710, "Seek mode not supported"));
    EXPECT_EQ(seek("TRACK_NR", "1"), error(710, "Seek mode not supported"));
    // An empty target is present but unreadable, so it gives 711 and not the 402 of a missing one.
    // 1193047 hours are 4,294,969,200 seconds, more than 32 bits hold.
    for (const auto* target : {"1:2", "1:2:3:4", "-1:0:0", ":1:2", "0:0:-1", "0:0:inf", "0:0:NaN",
                               "1193047:0:0", ""}) {
        EXPECT_EQ(seek("REL_TIME", target), error(711, "Illegal seek target")) << target;
    }
    EXPECT_EQ(command(action("Seek", {{"Unit", "REL_TIME"}}), loaded()), error(402, "Invalid Args"));
    EXPECT_EQ(command(action("Seek", {{"Target", "0:0:1"}}), loaded()), error(402, "Invalid Args"));
}

// The scale runs from a floor of -60 dB up to the range's maximum, so 50 gives -60 + 0.5 * 60 =
// -30 dB. 0 is special: it goes to the range's real minimum, here -127.5 dB. Values from 101 to
// 255 count as 100, and 256 and above are refused.
TEST(Command, SetVolume) {
    const auto set = [](const std::string& v, const Status& before) {
        return command(action("SetVolume", {{"Channel", "Master"}, {"DesiredVolume", v}}), before);
    };
    const auto range = with_range(-127.5f, 0.0f);
    EXPECT_EQ(set("0", range), gives(Volume{-127.5f}));
    EXPECT_EQ(set("50", range), gives(Volume{-30.0f}));
    EXPECT_EQ(set(" +50 ", range), gives(Volume{-30.0f}));
    EXPECT_EQ(set("100", range), gives(Volume{0.0f}));
    EXPECT_EQ(set("150", range), gives(Volume{0.0f}));
    EXPECT_EQ(set("255", range), gives(Volume{0.0f}));
    for (const auto* bad : {"256", "-1", "5%", "", " ", "+", "1.0", "0x10", "99999999999999999999"}) {
        EXPECT_EQ(set(bad, range), error(402, "Invalid Args")) << bad;
    }
    // Without a known range there is nothing to scale to, so a valid volume is accepted and
    // dropped.
    EXPECT_EQ(set("50", Status{}), nothing());
    // The text is checked even when there is no range, so a bad value is still an error.
    EXPECT_EQ(set("x", Status{}), error(402, "Invalid Args"));
    EXPECT_EQ(command(action("SetVolume", {{"Channel", "Master"}}), range), error(402, "Invalid Args"));
    // A minimum that is not a number: the floor is -60 dB.
    EXPECT_EQ(set("50", with_range(std::nanf(""), 0.0f)), gives(Volume{-30.0f}));
}

// A range whose maximum is at or below the -60 dB floor spreads the volume over
// the whole range instead of turning the scale upside down.
TEST(Command, SetVolumeInARangeBelowTheFloorStaysMonotonic) {
    // The last three ranges have no width, so all their steps give the same level; that is why the
    // check below allows equal neighbours.
    for (const auto range : {VolumeRange{-100.0f, -70.0f}, VolumeRange{-90.0f, -60.0f},
                             VolumeRange{-60.0f, -60.0f}, VolumeRange{-50.0f, -50.0f},
                             VolumeRange{-80.0f, -80.0f}}) {
        // Minus infinity lets the first step pass whatever its level.
        float last = -std::numeric_limits<float>::infinity();
        for (int v = 0; v <= 100; ++v) {
            const float db = volume_for_percent(static_cast<std::uint8_t>(v), range);
            ASSERT_TRUE(std::isfinite(db)) << range.min << ".." << range.max << " v=" << v;
            EXPECT_GE(db, last) << range.min << ".." << range.max << " v=" << v;
            EXPECT_GE(db, range.min);
            EXPECT_LE(db, range.max);
            last = db;
        }
        // Exact equality: full volume must be the maximum itself, with no rounding error.
        EXPECT_EQ(volume_for_percent(100, range), range.max);
        Status at_max = with_range(range.min, range.max);
        at_max.volume_db = range.max;
        // This holds for the zero-width ranges too, where minimum and maximum are the same level
        // and must read as 100, not 0.
        EXPECT_EQ(percent(at_max), 100) << range.min << ".." << range.max;
    }
    // Halfway through the whole range: -100 + 0.5 * 30 = -85 dB. Counted from the -60 dB floor it
    // would be -65 dB, louder than the maximum.
    EXPECT_EQ(volume_for_percent(50, {-100.0f, -70.0f}), -85.0f);
    Status quiet = with_range(-100.0f, -70.0f);
    quiet.volume_db = -85.0f;
    EXPECT_EQ(percent(quiet), 50);
    quiet.volume_db = -100.0f;
    EXPECT_EQ(percent(quiet), 0);
}

// The argument is a whole number of 1/256 dB steps, so -7680 is -30 dB. It must fit in a signed
// 16-bit integer: 32767 passes and 32768 is refused.
TEST(Command, SetVolumeDB) {
    const auto set = [](const std::string& v, const Status& before) {
        return command(action("SetVolumeDB", {{"Channel", "Master"}, {"DesiredVolumeDB", v}}), before);
    };
    const auto range = with_range(-127.5f, 0.0f);
    EXPECT_EQ(set("-7680", range), gives(Volume{-30.0f}));
    EXPECT_EQ(set("+256", range), gives(Volume{1.0f}));  // not limited to the range
    EXPECT_EQ(set("-32768", range), gives(Volume{-128.0f}));
    EXPECT_EQ(set("32767", range), gives(Volume{32767.0f / 256.0f}));
    for (const auto* bad : {"40000", "32768", "-32769", "", "-", "1.5", "--1", "7680dB"}) {
        EXPECT_EQ(set(bad, range), error(402, "Invalid Args")) << bad;
    }
    // As with SetVolume, a valid value gives no command while the range is unknown.
    EXPECT_EQ(set("-7680", Status{}), nothing());
}

// Only true, yes and 1, or false, no and 0, are understood, in either case and with spaces around
// them; "on" and "off" are refused. The status is empty throughout, so muting doesn't depend on a
// known volume range.
TEST(Command, SetMute) {
    const auto set = [](const std::string& v) {
        return command(action("SetMute", {{"Channel", "Master"}, {"DesiredMute", v}}), Status{});
    };
    for (const auto* on : {"TRUE", " Yes ", "1", "true"}) {
        EXPECT_EQ(set(on), gives(Mute{true})) << on;
    }
    for (const auto* off : {"0", "False", "NO"}) {
        EXPECT_EQ(set(off), gives(Mute{false})) << off;
    }
    for (const auto* bad : {"off", "on", "", "2", "y"}) {
        EXPECT_EQ(set(bad), error(402, "Invalid Args")) << bad;
    }
    EXPECT_EQ(command(action("SetMute"), Status{}), error(402, "Invalid Args"));
}

TEST(Value, Percent) {
    Status status = with_range(-127.5f, 0.0f);
    EXPECT_EQ(percent(status), 100);  // volume unknown
    const std::pair<float, int> cases[] = {
        {-30.0f, 50}, {-80.0f, 0}, {0.0f, 100}, {6.0f, 100}, {-59.71f, 0}, {-59.69f, 1},
        {-0.29f, 100}, {-0.31f, 99}, {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 100},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& [db, expected] : cases) {
        status.volume_db = db;
        EXPECT_EQ(percent(status), expected) << db;
    }
    // A known volume without a range can't be placed on a scale, so it reads as 100, like an
    // unknown one.
    Status no_range;
    no_range.volume_db = -30.0f;
    EXPECT_EQ(percent(no_range), 100);
}

// A control point that sets a volume and reads it back must see the same number. The ranges cover
// the three shapes: a minimum below the floor, a minimum above it, and a whole range below it.
TEST(Value, SetVolumeAndPercentAreInverse) {
    for (const auto range : {VolumeRange{-127.5f, 0.0f}, VolumeRange{-40.0f, 6.0f}, VolumeRange{-100.0f, -70.0f}}) {
        for (int v = 1; v <= 100; ++v) {
            Status status = with_range(range.min, range.max);
            status.volume_db = volume_for_percent(static_cast<std::uint8_t>(v), range);
            EXPECT_EQ(percent(status), v) << range.min << ".." << range.max;
        }
    }
}

// Levels are reported in 1/256 dB steps: -30.2 * 256 = -7731.2, rounded to -7731. Results are held
// to signed 16 bits, so the minimum of -200 dB, which would be -51200, reads as -32768.
TEST(Value, VolumeInDbSteps) {
    FixedBackend backend;
    Status status = with_range(-200.0f, 0.0f);
    status.volume_db = -30.2f;
    EXPECT_EQ(value("CurrentVolumeDB", status, backend), "-7731");
    EXPECT_EQ(value("MinValueDB", status, backend), "-32768");
    EXPECT_EQ(value("MaxValueDB", status, backend), "0");
    EXPECT_EQ(db_steps(0.5f / 256.0f), 1);  // half away from zero
    EXPECT_EQ(db_steps(-0.5f / 256.0f), -1);
    EXPECT_EQ(db_steps(200.0f), 32767);
    // A NaN has no level to clamp, so it is given as 0.
    EXPECT_EQ(db_steps(std::nanf("")), 0);
    EXPECT_EQ(db_steps(-std::numeric_limits<float>::infinity()), -32768);
    // An unknown volume or range also reads as 0, so the answer is still a number.
    EXPECT_EQ(value("CurrentVolumeDB", Status{}, backend), "0");
    EXPECT_EQ(value("MinValueDB", Status{}, backend), "0");
}

// Names that aren't known answer NOT_IMPLEMENTED, and so does a known name in the wrong case,
// "currenturi". An empty answer, as for Source, is a real value and not the same thing.
TEST(Value, OutArguments) {
    FixedBackend backend;
    // This one format is what fills Sink with the four dsf and dff types.
    backend.list = {{2822400, false, 0}};
    Status status = loaded();
    status.next = Track{"http://h/n", "<n/>"};
    // One nanosecond short of 3726 s. RelTime must still say 1:02:05, because times are cut to
    // whole seconds and not rounded.
    status.position = {3725, 999'999'999};
    status.duration = Duration{360000, 0};
    status.mute = true;
    status.state = TransportState::Playing;
    // Any error text turns the transport status to ERROR_OCCURRED; the text itself is in none of
    // the answers below. The playing state stays as it is.
    status.error = "the track could not be fetched";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"CurrentTransportState", "PLAYING"},
        {"CurrentTransportStatus", "ERROR_OCCURRED"},
        {"CurrentSpeed", "1"},
        {"NrTracks", "1"},
        {"Track", "1"},
        {"MediaDuration", "100:00:00"},
        {"TrackDuration", "100:00:00"},
        {"RelTime", "1:02:05"},
        {"AbsTime", "1:02:05"},
        {"RelCount", "2147483647"},
        {"AbsCount", "2147483647"},
        {"CurrentURI", "http://127.0.0.1:8000/a.dsf"},
        {"TrackURI", "http://127.0.0.1:8000/a.dsf"},
        {"CurrentURIMetaData", "<DIDL-Lite/>"},
        {"TrackMetaData", "<DIDL-Lite/>"},
        {"NextURI", "http://h/n"},
        {"NextURIMetaData", "<n/>"},
        {"PlayMedium", "NETWORK"},
        {"PlayMedia", "NETWORK"},
        {"PlayMode", "NORMAL"},
        {"Actions", "Pause,Stop,Seek"},
        {"CurrentPresetNameList", "FactoryDefaults"},
        {"CurrentMute", "1"},
        {"CurrentVolume", "100"},
        {"Sink", "http-get:*:audio/dsf:*,http-get:*:audio/x-dsf:*,http-get:*:audio/dff:*,"
                 "http-get:*:audio/x-dff:*"},
        {"Source", ""},
        {"ProtocolInfo", ""},
        {"PeerConnectionManager", ""},
        {"ConnectionIDs", "0"},
        {"RcsID", "0"},
        {"AVTransportID", "0"},
        {"PeerConnectionID", "-1"},
        {"Direction", "Input"},
        {"Status", "OK"},
        {"RecordMedium", "NOT_IMPLEMENTED"},
        {"WriteStatus", "NOT_IMPLEMENTED"},
        {"RecMedia", "NOT_IMPLEMENTED"},
        {"RecQualityModes", "NOT_IMPLEMENTED"},
        {"RecQualityMode", "NOT_IMPLEMENTED"},
        {"currenturi", "NOT_IMPLEMENTED"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(value(name, status, backend), expected) << name;
    }
}

// With nothing loaded, unknown times read as zero and missing tracks as empty text. An empty
// format list gives an empty Sink.
TEST(Value, EmptyStatus) {
    FixedBackend backend;
    const Status status;
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"CurrentTransportState", "NO_MEDIA_PRESENT"}, {"CurrentTransportStatus", "OK"},
        {"NrTracks", "0"}, {"MediaDuration", "0:00:00"}, {"RelTime", "0:00:00"}, {"CurrentURI", ""},
        {"CurrentURIMetaData", ""}, {"NextURI", ""}, {"NextURIMetaData", ""}, {"CurrentMute", "0"},
        {"Sink", ""}, {"Actions", ""},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(value(name, status, backend), expected) << name;
    }
}

// The actions follow from the state alone: no track is loaded here, and Stopped still offers Play
// and Seek. Transitioning offers the same as Playing, so a player can be paused or stopped while
// it is still starting.
TEST(Value, ActionsByState) {
    FixedBackend backend;
    const std::pair<TransportState, std::string_view> cases[] = {
        {TransportState::NoMediaPresent, ""},
        {TransportState::Stopped, "Play,Seek"},
        {TransportState::Transitioning, "Pause,Stop,Seek"},
        {TransportState::Playing, "Pause,Stop,Seek"},
        {TransportState::PausedPlayback, "Play,Stop,Seek"},
    };
    for (const auto& [state, expected] : cases) {
        Status status;
        status.state = state;
        EXPECT_EQ(value("Actions", status, backend), expected);
    }
    EXPECT_EQ(state_name(TransportState::PausedPlayback), "PAUSED_PLAYBACK");
    EXPECT_EQ(state_name(TransportState::Transitioning), "TRANSITIONING");
    EXPECT_EQ(state_name(TransportState::Stopped), "STOPPED");
}

// ElementsAre checks the order and the full list, so a variable that is added, dropped or moved
// fails the test.
TEST(EventValues, PerService) {
    FixedBackend backend;
    // This format gives the wav types and an L16 type that carries its rate; compare the dsf and
    // dff types of the format in OutArguments.
    backend.list = {{44100, true, 16}};
    Status status = loaded();
    status.volume_db = -30.0f;
    status.range = VolumeRange{-127.5f, 0.0f};
    EXPECT_THAT(events::event_values(Service::AVTransport, status, backend),
                ElementsAre(Pair("TransportState", "STOPPED"), Pair("TransportStatus", "OK"),
                            Pair("TransportPlaySpeed", "1"), Pair("CurrentPlayMode", "NORMAL"),
                            Pair("CurrentTransportActions", "Play,Seek"), Pair("NumberOfTracks", "1"),
                            Pair("CurrentTrack", "1"), Pair("CurrentTrackDuration", "0:00:00"),
                            Pair("CurrentTrackURI", "http://127.0.0.1:8000/a.dsf"),
                            Pair("CurrentTrackMetaData", "<DIDL-Lite/>"),
                            Pair("AVTransportURI", "http://127.0.0.1:8000/a.dsf"),
                            Pair("AVTransportURIMetaData", "<DIDL-Lite/>"), Pair("NextAVTransportURI", ""),
                            Pair("NextAVTransportURIMetaData", "")));
    // The same -30 dB appears in two units: 50 percent, and -30 * 256 = -7680 steps.
    EXPECT_THAT(events::event_values(Service::RenderingControl, status, backend),
                ElementsAre(Pair("Volume", "50"), Pair("VolumeDB", "-7680"), Pair("Mute", "0")));
    EXPECT_THAT(events::event_values(Service::ConnectionManager, status, backend),
                ElementsAre(Pair("SourceProtocolInfo", ""),
                            Pair("SinkProtocolInfo",
                                 "http-get:*:audio/wav:*,http-get:*:audio/x-wav:*,"
                                 "http-get:*:audio/L16;rate=44100;channels=2:*"),
                            Pair("CurrentConnectionIDs", "0")));
}

// The overload without a status must read the backend's latest one and give the same values as
// when that status is passed in.
TEST(EventValues, ReadTheSessionsCurrentStatus) {
    FixedBackend backend;
    Status status = loaded();
    // Mute differs from the default, so a stale, empty status would give "0" and fail the
    // comparison.
    status.mute = true;
    backend.channel.first.send(status);
    EXPECT_EQ(events::event_values(Service::RenderingControl, backend),
              events::event_values(Service::RenderingControl, status, backend));
    // An empty status would say NO_MEDIA_PRESENT here.
    EXPECT_THAT(events::event_values(Service::AVTransport, backend)[0], Pair("TransportState", "STOPPED"));
}

}  // namespace
}  // namespace upnp_renderer::transport
