/*
 * Pins the exact text of SOAP answers by comparing what response() and fault() return with a
 * literal body set between one fixed head and tail. The comparison is of strings and not of parsed
 * XML, so attribute order, quoting and the lack of white space between elements all count.
 */
#include <upnp_renderer/soap/envelope.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace upnp_renderer::soap {
namespace {

constexpr std::string_view head =
    R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)";
constexpr std::string_view tail = "</s:Body></s:Envelope>";

std::string wrapped(std::string_view body) { return std::string(head) + std::string(body) + std::string(tail); }

TEST(Envelope, ResponseWithoutArgumentsIsAnEmptyElement) {
    // With no arguments the element is still written as an opening and a closing tag; a
    // self-closing tag would be equal XML but fails here.
    EXPECT_EQ(response(description::Service::AVTransport, "Play", {}),
              wrapped(R"(<u:PlayResponse xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"></u:PlayResponse>)"));
}

TEST(Envelope, ResponseEscapesValuesOnceInOrder) {
    // The metadata already holds &amp;, whose ampersand must come out as &amp;amp;, which shows
    // one pass of escaping. The elements follow the order of this vector.
    const std::vector<std::pair<std::string_view, std::string>> args{
        {"CurrentVolume", "42"}, {"TrackMetaData", R"(<DIDL-Lite a="b">&amp;</DIDL-Lite>)"}};
    EXPECT_EQ(response(description::Service::RenderingControl, "GetVolume", args),
              wrapped(R"(<u:GetVolumeResponse xmlns:u="urn:schemas-upnp-org:service:RenderingControl:1">)"
                      "<CurrentVolume>42</CurrentVolume>"
                      "<TrackMetaData>&lt;DIDL-Lite a=&quot;b&quot;&gt;&amp;amp;&lt;/DIDL-Lite&gt;</TrackMetaData>"
                      "</u:GetVolumeResponse>"));
}

TEST(Envelope, FaultCarriesCodeAndEscapedText) {
    EXPECT_EQ(fault(718, "Invalid InstanceID"),
              wrapped("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                      R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>718</errorCode>)"
                      "<errorDescription>Invalid InstanceID</errorDescription></UPnPError></detail></s:Fault>"));
    // A fragment is enough here, since the envelope around it was compared in full above.
    EXPECT_NE(fault(701, "a & b").find("<errorDescription>a &amp; b</errorDescription>"), std::string::npos);
}

}  // namespace
}  // namespace upnp_renderer::soap
