/*
 * Pins what the description code produces for the AVTransport, RenderingControl and
 * ConnectionManager services: action tables, SCPD documents, the device description and the
 * protocol list a sink offers. Many expectations are exact strings or byte lengths, so a changed
 * tag, order or space fails a test even where the XML would mean the same. The numbers hang
 * together: a new action or argument shifts an action count, a document length and sometimes a
 * variable count, and these have to be changed in one go.
 */
#include <upnp_renderer/description.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace upnp_renderer::description {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The search resumes one character after the start of each hit, so overlapping hits count too:
// "aa" is found twice in "aaa". The tags looked for below can't overlap themselves, so the result
// is their plain number. An empty `what` would give the text's length plus one.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Description, ServiceNamesAndTypes) {
    EXPECT_EQ(name(Service::AVTransport), "AVTransport");
    EXPECT_EQ(service_type(Service::RenderingControl),
              "urn:schemas-upnp-org:service:RenderingControl:1");
    EXPECT_EQ(service_type(Service::ConnectionManager),
              "urn:schemas-upnp-org:service:ConnectionManager:1");
    EXPECT_EQ(service_named("ConnectionManager"), Service::ConnectionManager);
    // Names match by exact case, and an unknown one gives no service rather than a default.
    EXPECT_EQ(service_named("avtransport"), std::nullopt);
    // "device" is the stem of /device.xml, which sits beside paths such as /AVTransport.xml, so it
    // must not pass for a service.
    EXPECT_EQ(service_named("device"), std::nullopt);
    // The 15 returns in the state table test as the number of InstanceID arguments, one for each
    // AVTransport action.
    EXPECT_EQ(actions(Service::AVTransport).size(), 15u);
    EXPECT_EQ(actions(Service::RenderingControl).size(), 9u);
    EXPECT_EQ(actions(Service::ConnectionManager).size(), 3u);
}

TEST(Description, OutputsAreLookedUpExactlyInTheServicesOwnTable) {
    // An action without outputs gives an empty list and an unknown action gives nullopt, so a
    // caller can tell "nothing to return" from "no such action".
    EXPECT_THAT(outputs(Service::AVTransport, "Play"), testing::Optional(testing::IsEmpty()));
    // GetVolume is an action of RenderingControl; asking AVTransport for it must not fall through
    // to another service's table.
    EXPECT_EQ(outputs(Service::AVTransport, "GetVolume"), std::nullopt);
    EXPECT_EQ(outputs(Service::RenderingControl, "getvolume"), std::nullopt);
    // ElementsAre also checks the order, which is part of what the table promises.
    EXPECT_THAT(*outputs(Service::AVTransport, "GetPositionInfo"),
                ElementsAre("Track", "TrackDuration", "TrackMetaData", "TrackURI", "RelTime",
                            "AbsTime", "RelCount", "AbsCount"));
    EXPECT_THAT(*outputs(Service::ConnectionManager, "GetProtocolInfo"), ElementsAre("Source", "Sink"));
}

TEST(Description, RelatedVariables) {
    // Argument names reach their state variable in different ways. InstanceID only gains the
    // A_ARG_TYPE_ prefix, Target and PeerConnectionID lead to a variable with another name, and
    // NewPlayMode shares CurrentPlayMode, which must then stand only once in the state table.
    EXPECT_EQ(related_variable("InstanceID"), "A_ARG_TYPE_InstanceID");
    EXPECT_EQ(related_variable("NewPlayMode"), "CurrentPlayMode");
    EXPECT_EQ(related_variable("Target"), "A_ARG_TYPE_SeekTarget");
    EXPECT_EQ(related_variable("PeerConnectionID"), "A_ARG_TYPE_ConnectionID");
}

TEST(Description, ScpdLengthsAndPrefix) {
    // A length catches any byte gained or lost anywhere in the document, but not a swap of equal
    // size; the prefix here and the state table test below cover order and content.
    EXPECT_EQ(scpd_xml(Service::AVTransport).size(), 11096u);
    EXPECT_EQ(scpd_xml(Service::RenderingControl).size(), 5104u);
    EXPECT_EQ(scpd_xml(Service::ConnectionManager).size(), 3039u);
    EXPECT_THAT(scpd_xml(Service::AVTransport),
                StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd "
                           "xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
                           "<minor>0</minor></specVersion><actionList><action><name>SetAVTransportURI"
                           "</name><argumentList><argument><name>InstanceID</name><direction>in"
                           "</direction><relatedStateVariable>A_ARG_TYPE_InstanceID"
                           "</relatedStateVariable></argument>"));
    for (const auto service : services) {
        EXPECT_THAT(scpd_xml(service), Not(HasSubstr("\n")));
    }
}

TEST(Description, ScpdStateTableHoldsEachVariableOnceInByteOrder) {
    const auto& av = scpd_xml(Service::AVTransport);
    // The opening tag is part of the search text, so A_ARG_TYPE_InstanceID isn't counted here, nor
    // are the references inside relatedStateVariable elements.
    EXPECT_EQ(count(av, "<name>InstanceID</name>"), 15u);
    EXPECT_EQ(count(av, "<name>A_ARG_TYPE_InstanceID</name>"), 1u);
    EXPECT_EQ(count(av, "<name>CurrentPlayMode</name>"), 1u);
    // The trailing space limits the count to opening tags that carry an attribute. LastChange is
    // among the 30.
    EXPECT_EQ(count(av, "<stateVariable "), 30u);
    // These three names tell byte order from other sorts: after the shared "A" come 'V' (0x56),
    // '_' (0x5F) and 'b' (0x62). A sort that ignores case would put "Ab" before "AV" and fail.
    const auto meta = av.find("<name>AVTransportURIMetaData</name>");
    const auto instance = av.find("<name>A_ARG_TYPE_InstanceID</name>");
    const auto counter = av.find("<name>AbsoluteCounterPosition</name>");
    EXPECT_LT(meta, instance);
    EXPECT_LT(instance, counter);
    // LastChange opens the table, ahead of the names in byte order.
    EXPECT_THAT(av, HasSubstr("<serviceStateTable><stateVariable sendEvents=\"yes\"><name>LastChange"
                              "</name><dataType>string</dataType></stateVariable>"));

    const auto& rc = scpd_xml(Service::RenderingControl);
    EXPECT_EQ(count(rc, "<stateVariable "), 8u);
    EXPECT_THAT(rc, HasSubstr("<stateVariable sendEvents=\"no\"><name>Volume</name><dataType>ui2"
                              "</dataType><allowedValueRange><minimum>0</minimum><maximum>100"
                              "</maximum><step>1</step></allowedValueRange></stateVariable>"));
    EXPECT_THAT(rc, HasSubstr("<name>Mute</name><dataType>boolean</dataType>"));
    EXPECT_THAT(rc, HasSubstr("<name>VolumeDB</name><dataType>i2</dataType>"));

    const auto& cm = scpd_xml(Service::ConnectionManager);
    EXPECT_EQ(count(cm, "<stateVariable "), 10u);
    // Without LastChange the table starts straight with the first name in byte order, and a
    // variable such as SinkProtocolInfo is marked as evented itself.
    EXPECT_THAT(cm, Not(HasSubstr("LastChange")));
    EXPECT_THAT(cm, HasSubstr("<serviceStateTable><stateVariable sendEvents=\"no\"><name>"
                              "A_ARG_TYPE_AVTransportID</name><dataType>i4</dataType>"));
    EXPECT_THAT(cm, HasSubstr("<stateVariable sendEvents=\"yes\"><name>SinkProtocolInfo</name>"));
}

TEST(Description, ScpdIsBuiltOnceEvenWhenFirstRequestsRace) {
    // Each thread writes only its own slot, so no lock is needed, and the joins make the writes
    // visible to the loop that compares them. Addresses are compared because two separately built
    // copies would have equal text.
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value; by reference, a thread could read it after the loop has
        // moved on.
        threads.emplace_back([&, i] { seen[i] = &scpd_xml(Service::ConnectionManager); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto* text : seen) {
        EXPECT_EQ(text, seen.front());
    }
}

TEST(Description, DeviceDescription) {
    // The identifier goes in bare; the "uuid:" in front of it in the UDN is added by device_xml.
    const auto xml = device_xml("Tessaline", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // The service URLs start with a slash and name no host, so a player resolves them against the
    // address it fetched the description from, and one text serves every address.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion><device><deviceType>"
        "urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Tessaline"
        "</friendlyName><manufacturer>Brevant Labs</manufacturer><modelName>Tessaline</modelName>"
        "<modelNumber>1</modelNumber><UDN>uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0</UDN>"
        "<serviceList>"
        "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><serviceId>"
        "urn:upnp-org:serviceId:AVTransport</serviceId><SCPDURL>/AVTransport.xml</SCPDURL>"
        "<controlURL>/AVTransport/control</controlURL><eventSubURL>/AVTransport/event</eventSubURL>"
        "</service>"
        "<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId><SCPDURL>"
        "/RenderingControl.xml</SCPDURL><controlURL>/RenderingControl/control</controlURL>"
        "<eventSubURL>/RenderingControl/event</eventSubURL></service>"
        "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>"
        "/ConnectionManager.xml</SCPDURL><controlURL>/ConnectionManager/control</controlURL>"
        "<eventSubURL>/ConnectionManager/event</eventSubURL></service>"
        "</serviceList></device></root>";
    EXPECT_EQ(xml, expected);
}

TEST(Description, DeviceDescriptionEscapesNameAndUdn) {
    // The ampersand stands beside angle brackets to show that nothing is escaped twice: replacing
    // "&" after "<" would turn "&lt;" into "&amp;lt;".
    const auto xml = device_xml("Hi & <Fi>", "a\"b");
    EXPECT_THAT(xml, HasSubstr("<friendlyName>Hi &amp; &lt;Fi&gt;</friendlyName>"));
    EXPECT_THAT(xml, HasSubstr("<UDN>uuid:a&quot;b</UDN>"));
}

TEST(Description, SinkProtocolInfo) {
    using dsd_codec::Format;
    struct Case {
        std::vector<Format> formats;
        std::string expected;
    };
    // Read against the expected strings, a Format holds a rate, a flag that is true for PCM, and a
    // bit depth. Any DSD format adds the four DSD types once, however many rates there are, and
    // any PCM format adds the two WAV types once. After that each 16 or 24 bit PCM entry adds its
    // own L16 or L24 item with its rate, while the 32 bit entries add none. No formats give an
    // empty string.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{2822400, false, 0}, {44100, true, 24}},
         "http-get:*:audio/dsf:*,http-get:*:audio/x-dsf:*,http-get:*:audio/dff:*,"
         "http-get:*:audio/x-dff:*,http-get:*:audio/wav:*,http-get:*:audio/x-wav:*,"
         "http-get:*:audio/L24;rate=44100;channels=2:*"},
        {{{44100, true, 32}, {96000, true, 32}}, "http-get:*:audio/wav:*,http-get:*:audio/x-wav:*"},
        {{{2822400, false, 0}, {5644800, false, 0}},
         "http-get:*:audio/dsf:*,http-get:*:audio/x-dsf:*,http-get:*:audio/dff:*,"
         "http-get:*:audio/x-dff:*"},
        // Listed in the given order, duplicates kept, DSD types first whatever the order.
        {{{96000, true, 16}, {2822400, false, 0}, {44100, true, 24}, {96000, true, 16}},
         "http-get:*:audio/dsf:*,http-get:*:audio/x-dsf:*,http-get:*:audio/dff:*,"
         "http-get:*:audio/x-dff:*,http-get:*:audio/wav:*,http-get:*:audio/x-wav:*,"
         "http-get:*:audio/L16;rate=96000;channels=2:*,http-get:*:audio/L24;rate=44100;channels=2:*,"
         "http-get:*:audio/L16;rate=96000;channels=2:*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sink_protocol_info(c.formats), c.expected);
    }
}

}  // namespace
}  // namespace upnp_renderer::description
