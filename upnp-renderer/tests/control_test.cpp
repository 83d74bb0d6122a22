/*
 * Sends SOAP actions over HTTP to the harness's server and checks the status, the body and the
 * commands that reached its backend. The Control fixture supplies the harness, a helper that posts
 * one action and one that checks a fault; ControlFault runs the same check over a table of
 * refusals. Tests about headers, body sizes and broken bodies edit or write the raw request
 * themselves, since the helper sends only complete ones.
 */
#include <gtest/gtest.h>

#include <upnp_renderer/soap/envelope.hpp>
#include <upnp_renderer/soap/parse.hpp>

#include "support/harness.hpp"

namespace upnp_renderer::server {
namespace {

using testing::control_request;
using testing::Harness;

// Built with the library's own soap::fault, so comparisons with it check which code and text were
// chosen, not the envelope around them.
std::string fault_body(int code, std::string_view text) { return soap::fault(static_cast<std::uint16_t>(code), text); }

class Control : public ::testing::Test {
protected:
    // An exchange without an answer comes back as an empty optional, so callers assert has_value()
    // before they read it.
    std::optional<testing::Reply> post(std::string_view service, std::string_view action, std::string_view arguments) {
        return harness.exchange(control_request(service, action, arguments));
    }

    // ASSERT_TRUE needs a function returning void and leaves only this helper; the calling test
    // goes on after a failure.
    void expect_fault(const std::optional<testing::Reply>& reply, int code, std::string_view text) {
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 500);
        EXPECT_EQ(reply->get("Content-Type"), R"(text/xml; charset="utf-8")");
        EXPECT_EQ(reply->body, fault_body(code, text));
    }

    // GoogleTest builds a new fixture object for each test, so loaded tracks and recorded commands
    // don't carry over from one to the next.
    Harness harness;
};

struct FaultCase {
    const char* service;
    const char* action;
    const char* arguments;
    int code;
    const char* text;
};

class ControlFault : public Control, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ControlFault, IsAnsweredWithItsCodeAndText) {
    const auto& c = GetParam();
    expect_fault(post(c.service, c.action, c.arguments), c.code, c.text);
    // A refusal has to come before the backend is involved, also for Play with nothing loaded.
    EXPECT_TRUE(harness.backend->commands().empty());
}

// Names are matched with their case and within their service: `play` is unknown, and so is
// GetVolume on AVTransport. The InstanceID is compared as text, so 00 is not 0. A volume of 256 is
// the first that doesn't fit in 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlFault,
    ::testing::Values(FaultCase{"AVTransport", "play", "<InstanceID>0</InstanceID>", 401, "Invalid Action"},
                      FaultCase{"AVTransport", "GetVolume", "<InstanceID>0</InstanceID>", 401, "Invalid Action"},
                      FaultCase{"AVTransport", "GetTransportInfo", "<InstanceID>00</InstanceID>", 718,
                                "Invalid InstanceID"},
                      FaultCase{"RenderingControl", "GetVolume", "<InstanceID>1</InstanceID>", 718,
                                "Invalid InstanceID"},
                      FaultCase{"AVTransport", "GetTransportInfo", "", 402, "Invalid Args"},
                      FaultCase{"AVTransport", "Play", "<InstanceID>0</InstanceID>", 701, "Nothing is loaded"},
                      FaultCase{"AVTransport", "Next", "<InstanceID>0</InstanceID>", 701,
                                "The player controls the track order"},
                      FaultCase{"AVTransport", "Seek", "<InstanceID>0</InstanceID><Unit>rel_time</Unit><Target>1</Target>",
                                710, "Seek mode not supported"},
                      FaultCase{"RenderingControl", "SetVolume",
                                "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>256</DesiredVolume>",
                                402, "Invalid Args"}));

TEST_F(Control, BodiesThatAreNotActionsGive402) {
    const std::string doctype = "<!DOCTYPE x><s:Envelope><s:Body><u:Play><InstanceID>0</InstanceID></u:Play></s:Body>"
                                "</s:Envelope>";
    for (const std::string& body : {doctype, std::string("not xml"), std::string("<E><Body/></E>"),
                                   std::string("<E><Body><Play>\xFF</Play></Body></E>")}) {
        // Host and SOAPACTION are present so that the header checks pass and the body alone
        // decides the answer.
        const auto reply = harness.exchange(
            "POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSOAPACTION: x\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        expect_fault(reply, 402, "not a valid SOAP request");
    }
}

TEST_F(Control, AnswersGetsWithTheirValuesInTableOrder) {
    // Spaces around the value are accepted here, while the fault table refuses 00.
    const auto reply = post("AVTransport", "GetTransportInfo", "<InstanceID> 0 </InstanceID>");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    // The whole body is compared, so the order of these pairs matters as much as their values.
    EXPECT_EQ(reply->body,
              soap::response(description::Service::AVTransport, "GetTransportInfo",
                             std::vector<std::pair<std::string_view, std::string>>{
                                 {"CurrentTransportState", "NO_MEDIA_PRESENT"},
                                 {"CurrentTransportStatus", "OK"},
                                 {"CurrentSpeed", "1"}}));
    // ConnectionManager needs no InstanceID.
    const auto protocols = post("ConnectionManager", "GetProtocolInfo", "");
    ASSERT_TRUE(protocols.has_value());
    EXPECT_EQ(protocols->status, 200);
    EXPECT_NE(protocols->body.find("<Sink>http-get:*:audio/dsf:*,"), std::string::npos);
}

TEST_F(Control, RunsCommandsAndAnswersFromTheStatusAfterThem) {
    // The spaces around the URI must be gone in the answers below, and the track's duration comes
    // from the `res` element inside the escaped metadata.
    const auto loaded = post("AVTransport", "SetAVTransportURI",
                             "<InstanceID>0</InstanceID><CurrentURI> http://127.0.0.1:9/a.dsf </CurrentURI>"
                             "<CurrentURIMetaData>&lt;DIDL-Lite&gt;&lt;res duration=\"0:03:25\"&gt;&lt;/res&gt;"
                             "&lt;/DIDL-Lite&gt;</CurrentURIMetaData>");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->status, 200);
    const auto played = post("AVTransport", "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>");
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->status, 200);
    // Spelled out instead of built with soap::response, so a change in the envelope's text shows
    // up here.
    EXPECT_EQ(played->body,
              R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
              R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
              R"(<u:PlayResponse xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"></u:PlayResponse>)"
              "</s:Body></s:Envelope>");
    const auto position = post("AVTransport", "GetPositionInfo", "<InstanceID>0</InstanceID>");
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->body,
              R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
              R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
              R"(<u:GetPositionInfoResponse xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)"
              "<Track>1</Track><TrackDuration>0:03:25</TrackDuration>"
              "<TrackMetaData>&lt;DIDL-Lite&gt;&lt;res duration=&quot;0:03:25&quot;&gt;&lt;/res&gt;&lt;/DIDL-Lite&gt;"
              "</TrackMetaData><TrackURI>http://127.0.0.1:9/a.dsf</TrackURI><RelTime>1:02:05</RelTime>"
              "<AbsTime>1:02:05</AbsTime><RelCount>2147483647</RelCount><AbsCount>2147483647</AbsCount>"
              "</u:GetPositionInfoResponse></s:Body></s:Envelope>");
    const auto commands = harness.backend->commands();
    // Asserted before indexing; it also shows that GetPositionInfo sent no command of its own.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(std::get<transport::Load>(commands[0]).track.uri, "http://127.0.0.1:9/a.dsf");
    EXPECT_TRUE(std::holds_alternative<transport::Play>(commands[1]));
}

TEST_F(Control, TheSessionsRefusalIsTheFault) {
    // The ampersand shows that the refusal's text is escaped on its way into the XML.
    harness.backend->refuse_next({704, "unknown file type & more"});
    const auto reply = post("AVTransport", "Stop", "<InstanceID>0</InstanceID>");
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->body.find("<errorCode>704</errorCode><errorDescription>unknown file type &amp; more"
                               "</errorDescription>"),
              std::string::npos);
    EXPECT_EQ(reply->status, 500);
}

TEST_F(Control, TheSoapActionHeaderIsRequiredButNotCompared) {
    std::string request = control_request("AVTransport", "Stop", "<InstanceID>0</InstanceID>");
    const auto other = request;
    // The body still says Stop. Play would fail with 701 as nothing is loaded, so the 200 shows
    // that the body picks the action.
    request.replace(request.find("#Stop"), 5, "#Play");
    EXPECT_EQ(harness.exchange(request)->status, 200);
    const auto start = other.find("SOAPACTION:");
    auto missing = other;
    // The + 2 takes the line's own CRLF along; left behind, it would form an empty line and end
    // the head early.
    missing.erase(start, other.find("\r\n", start) + 2 - start);
    EXPECT_EQ(harness.exchange(missing)->status, 403);
    auto blank = other;
    // Keeps the CRLF, so the header is there with an empty value.
    blank.replace(start, other.find("\r\n", start) - start, "SOAPACTION:");
    EXPECT_EQ(harness.exchange(blank)->status, 200);
}

TEST_F(Control, BodyLimits) {
    const std::string head = "POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSOAPACTION: \"\"\r\n";
    // An announced length above 1 MiB is refused before a byte of the body is read.
    EXPECT_EQ(harness.exchange(head + "Content-Length: 1048577\r\n\r\n")->status, 413);

    std::string body = R"(<s:Envelope><s:Body><u:Stop><InstanceID>0</InstanceID></u:Stop></s:Body></s:Envelope>)";
    // Trailing spaces after the root element are legal XML, so the padding brings a valid request
    // to exactly the limit, which is still accepted.
    body.append(soap::max_body - body.size(), ' ');
    const auto exact = harness.exchange(head + "Content-Length: 1048576\r\n\r\n" + body);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->status, 200);

    std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece(65536, ' ');
    // Hexadecimal 10000 is 65536 bytes, so 17 pieces make 1114112, one piece over 1 MiB. No length
    // is announced, so the excess shows only while reading.
    for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + piece + "\r\n";
    chunked += "0\r\n\r\n";
    testing::Client client(harness.port);
    client.send(chunked);
    const auto large = client.read();
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->status, 413);
}

TEST_F(Control, ABodyThatDoesNotArriveIn10SecondsGives408) {
    testing::Client client(harness.port);
    client.send("POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSOAPACTION: x\r\nContent-Length: 100\r\n"
                "\r\n<s:Envelope>");
    // Taken after the send, when the server's timer may already be running, hence a lower bound of
    // 9.5 s instead of 10.
    const auto started = std::chrono::steady_clock::now();
    const auto reply = client.read(std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 408);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9500));
    EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace upnp_renderer::server
