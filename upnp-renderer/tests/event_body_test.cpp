/*
 * Pins the XML carried by event notifications, from name and value pairs to the finished property
 * set. properties() builds the inner part in a form that depends on the service, and
 * property_set() adds the outer document around it. AVTransport and RenderingControl pack their
 * pairs into one escaped LastChange document, while ConnectionManager gives each pair a property
 * of its own.
 */
#include <upnp_renderer/events/body.hpp>

#include <gtest/gtest.h>

namespace upnp_renderer::events {
namespace {

using description::Service;

constexpr std::string_view head =
    R"(<?xml version="1.0" encoding="utf-8"?><e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">)";
constexpr std::string_view tail = "</e:propertyset>";

std::string wrapped(std::string_view properties) {
    return std::string(head) + std::string(properties) + std::string(tail);
}

TEST(EventBody, AvTransportValuesAreEscapedTwice) {
    // The two levels of escaping show in the URI: its & becomes &amp; as an attribute value of the
    // Event document, then &amp;amp; when that document becomes the text of LastChange. The quotes
    // around val belong to the document itself, so they are escaped once, to &quot;, while the
    // quotes inside the metadata end as &amp;quot;.
    const Pairs pairs{{"TransportState", "STOPPED"}, {"CurrentTrackURI", "http://x/?a=1&b=2"},
                      {"AVTransportURIMetaData", "<DIDL-Lite a=\"b\"/>"}};
    EXPECT_EQ(property_set(properties(Service::AVTransport, pairs)),
              wrapped("<e:property><LastChange>"
                      "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT/&quot;&gt;"
                      "&lt;InstanceID val=&quot;0&quot;&gt;"
                      "&lt;TransportState val=&quot;STOPPED&quot;/&gt;"
                      "&lt;CurrentTrackURI val=&quot;http://x/?a=1&amp;amp;b=2&quot;/&gt;"
                      "&lt;AVTransportURIMetaData val=&quot;&amp;lt;DIDL-Lite a=&amp;quot;b&amp;quot;/&amp;gt;&quot;/&gt;"
                      "&lt;/InstanceID&gt;&lt;/Event&gt;"
                      "</LastChange></e:property>"));
}

TEST(EventBody, RenderingControlNamesTheMasterChannel) {
    const Pairs pairs{{"Volume", "50"}, {"VolumeDB", "-7680"}, {"Mute", "0"}};
    // Compared without property_set(), so the result here is the bare property element. Each pair
    // gains a channel attribute ahead of val, and the pairs keep their order.
    EXPECT_EQ(properties(Service::RenderingControl, pairs),
              "<e:property><LastChange>"
              "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/RCS/&quot;&gt;"
              "&lt;InstanceID val=&quot;0&quot;&gt;"
              "&lt;Volume channel=&quot;Master&quot; val=&quot;50&quot;/&gt;"
              "&lt;VolumeDB channel=&quot;Master&quot; val=&quot;-7680&quot;/&gt;"
              "&lt;Mute channel=&quot;Master&quot; val=&quot;0&quot;/&gt;"
              "&lt;/InstanceID&gt;&lt;/Event&gt;"
              "</LastChange></e:property>");
}

TEST(EventBody, ConnectionManagerSendsPlainProperties) {
    const Pairs pairs{{"SourceProtocolInfo", ""},
                      {"SinkProtocolInfo", "http-get:*:audio/dsf:*,http-get:*:audio/L24;rate=44100:*"},
                      {"CurrentConnectionIDs", "0"}};
    // There is no Event document or InstanceID for this service, and the commas and semicolons of
    // the protocol list pass through unchanged.
    EXPECT_EQ(property_set(properties(Service::ConnectionManager, pairs)),
              wrapped("<e:property><SourceProtocolInfo></SourceProtocolInfo></e:property>"
                      "<e:property><SinkProtocolInfo>http-get:*:audio/dsf:*,http-get:*:audio/L24;rate=44100:*"
                      "</SinkProtocolInfo></e:property>"
                      "<e:property><CurrentConnectionIDs>0</CurrentConnectionIDs></e:property>"));
}

TEST(EventBody, ConnectionManagerValueIsEscapedOnce) {
    // The value is itself the text of an element and not part of a nested document, so a second
    // pass would leave &amp;amp; for the subscriber to read.
    EXPECT_EQ(properties(Service::ConnectionManager, {{"SinkProtocolInfo", "a&b<"}}),
              "<e:property><SinkProtocolInfo>a&amp;b&lt;</SinkProtocolInfo></e:property>");
}

}  // namespace
}  // namespace upnp_renderer::events
