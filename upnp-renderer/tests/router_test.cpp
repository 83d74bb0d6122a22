/*
 * Raw HTTP requests go through the Harness to the router, and the tests check the status, headers
 * and body of the reply. One table covers paths and methods, a second varies only the Host header
 * of a control request, and a separate test puts FakeEvents in place of eventing to see what the
 * router passes on. The statuses also fix the order of the checks: for methods other than GET the
 * Host comes first (403), then the path (404), then the method (405). The last test calls header
 * directly, without a server.
 */
#include <gtest/gtest.h>

#include <upnp_renderer/description.hpp>

#include "support/harness.hpp"

namespace upnp_renderer::server {
namespace {

using testing::Harness;

// Records what the router hands to eventing.
class FakeEvents final : public Events {
public:
    // Keeps the raw CALLBACK value, angle brackets included, to show that the router passes the
    // headers on unparsed. A missing header would be recorded as an empty string.
    Response on_subscribe(description::Service service, const http::fields& headers) override {
        std::lock_guard lock(mutex);
        subscribed.emplace_back(service, std::string(headers["CALLBACK"]));
        Response response = empty(http::status::ok);
        response.set("SID", "uuid:new");
        return response;
    }
    // Knows a single SID. The router turns true into 200 and false into 412.
    bool remove(std::string_view sid) override {
        std::lock_guard lock(mutex);
        removed.emplace_back(sid);
        return sid == "uuid:known";
    }
    // Guards both vectors. It is public so that the test can hold it while reading what the calls
    // recorded.
    std::mutex mutex;
    std::vector<std::pair<description::Service, std::string>> subscribed;
    std::vector<std::string> removed;
};

struct RouteCase {
    const char* request;  // method, target and headers, without the final empty line
    int status;
    const char* body;     // "device", "AVTransport", "" (empty body)
};

class Route : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Route, AnswersWithTheExactStatus) {
    // Built once and shared by the cases run in the same process, so no case may change the
    // renderer's state.
    static Harness harness;
    const auto& c = GetParam();
    // The added text ends the last header line and then the header block; a case that ended in a
    // line break itself would close the block too early.
    const auto reply = harness.exchange(std::string(c.request) + "\r\n\r\n");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_FALSE(reply->get("Server").has_value());
    const std::string_view body = c.body;
    if (body == "device") {
        EXPECT_EQ(reply->body, description::device_xml("Tessaline", harness.renderer->udn));
        EXPECT_EQ(reply->get("Content-Type"), R"(text/xml; charset="utf-8")");
    } else if (!body.empty()) {
        // The name is dereferenced unchecked, so body must be one that service_named finds.
        EXPECT_EQ(reply->body, description::scpd_xml(*description::service_named(body)));
        EXPECT_EQ(reply->get("Content-Type"), R"(text/xml; charset="utf-8")");
    } else {
        EXPECT_EQ(reply->body, "");
        EXPECT_FALSE(reply->get("Content-Type").has_value());
    }
    // Allow is expected with a 405 and must be absent with any other status. Its value is the same
    // for every path, even one that takes only GET.
    EXPECT_EQ(reply->get("Allow"), c.status == 405 ? std::optional<std::string>("GET, POST") : std::nullopt);
}

constexpr const char* host = "\r\nHost: 127.0.0.1:49494";

INSTANTIATE_TEST_SUITE_P(
    Table, Route,
    ::testing::Values(
        RouteCase{"GET /device.xml HTTP/1.1", 200, "device"},  // GET needs no Host
        RouteCase{"GET /device/xml HTTP/1.1", 200, "device"},
        RouteCase{"GET ///device.xml?cache=no HTTP/1.1", 200, "device"},
        RouteCase{"GET http://127.0.0.1:49494/device.xml HTTP/1.1", 200, "device"},
        RouteCase{"GET http://127.0.0.1:49494?device.xml HTTP/1.1", 404, ""},
        RouteCase{"GET /Device.xml HTTP/1.1", 404, ""},
        RouteCase{"GET /device.XML HTTP/1.1", 404, ""},
        RouteCase{"GET /AVTransport/xml HTTP/1.1", 200, "AVTransport"},
        RouteCase{"GET /AVTransport.xml HTTP/1.1", 200, "AVTransport"},
        RouteCase{"GET //RenderingControl.xml HTTP/1.1", 200, "RenderingControl"},
        RouteCase{"GET /ConnectionManager.xml?x=1 HTTP/1.1", 200, "ConnectionManager"},
        RouteCase{"GET /AVTransport/control HTTP/1.1", 405, ""},
        RouteCase{"GET /AVTransport/event HTTP/1.1", 405, ""},
        RouteCase{"GET /AVTransport/control/x HTTP/1.1", 404, ""},
        RouteCase{"GET /AVTransport HTTP/1.1", 404, ""},
        RouteCase{"GET /avtransport.xml HTTP/1.1", 404, ""},
        RouteCase{"GET / HTTP/1.1", 404, ""},
        RouteCase{"GET /AVTransport.xml HTTP/1.1\r\nHost: localhost", 200, "AVTransport"},
        RouteCase{"POST /device.xml HTTP/1.1\r\nHost: 127.0.0.1:49494", 404, ""},
        RouteCase{"POST /device.xml HTTP/1.1", 403, ""},
        RouteCase{"PUT /RenderingControl/event HTTP/1.1\r\nHost: 127.0.0.1:49494", 405, ""},
        RouteCase{"HEAD /AVTransport.xml HTTP/1.1\r\nHost: 127.0.0.1:49494", 405, ""},
        RouteCase{"HEAD /device.xml HTTP/1.1\r\nHost: 127.0.0.1:49494", 404, ""},
        RouteCase{"DELETE /nothing HTTP/1.1\r\nHost: [::1]:49494", 404, ""},
        RouteCase{"POST /AVTransport/xml HTTP/1.1\r\nHost: 127.0.0.1:49494", 405, ""},
        RouteCase{"UNSUBSCRIBE /ConnectionManager/event HTTP/1.1\r\nSID: uuid:x", 403, ""},
        RouteCase{"UNSUBSCRIBE /ConnectionManager/event HTTP/1.1\r\nHost: 127.0.0.1:1", 412, ""},
        RouteCase{"SUBSCRIBE /ConnectionManager/event HTTP/1.1\r\nHost: 127.0.0.1:1", 503, ""},
        RouteCase{"SUBSCRIBE /device.xml HTTP/1.1\r\nHost: 127.0.0.1:1", 404, ""}));

struct HostCase {
    // An empty string is different from none: it sends the header with an empty value. Both are
    // refused.
    const char* host;  // none: no Host header
    int status;
};

class HostRule : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostRule, ControlNeedsAnIpSocketAddress) {
    static Harness harness;
    std::string request = testing::control_request("AVTransport", "GetTransportInfo", "<InstanceID>0</InstanceID>");
    // The valid Host line is cut out and the case's own put in the same place, so the rest of the
    // request stays equal and only the Host can change the status. Should control_request write
    // another Host, find returns npos and erase throws, which fails the test instead of sending an
    // unchanged request.
    const auto at = request.find("Host: 127.0.0.1:49494\r\n");
    request.erase(at, std::string_view("Host: 127.0.0.1:49494\r\n").size());
    if (GetParam().host) request.insert(at, "Host: " + std::string(GetParam().host) + "\r\n");
    const auto reply = harness.exchange(request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Table, HostRule,
                         ::testing::Values(HostCase{"127.0.0.1:49494", 200}, HostCase{"[::1]:49494", 200},
                                           HostCase{"10.1.2.3:80", 200},  // not compared with own addresses
                                           HostCase{"127.0.0.1:0", 200}, HostCase{"localhost:49494", 403},
                                           HostCase{"127.0.0.1", 403}, HostCase{"::1:49494", 403},
                                           HostCase{"[::1]", 403}, HostCase{"127.0.0.1:65536", 403},
                                           HostCase{"127.0.0.1:", 403}, HostCase{"127.0.0.1:+80", 403},
                                           HostCase{"127.0.0.01:80", 403}, HostCase{"", 403},
                                           HostCase{"127.0.0.1:49494 x", 403}, HostCase{nullptr, 403}));

TEST(Router, HandsSubscriptionsToEventing) {
    Harness harness;
    auto events = std::make_shared<FakeEvents>();
    // Must be set before the first request; the route table expects 503 for SUBSCRIBE without this
    // step.
    harness.renderer->subscriptions = events;
    const auto subscribed = harness.exchange(
        "SUBSCRIBE /RenderingControl/event HTTP/1.1\r\nHost: 127.0.0.1:1\r\nCALLBACK: <http://127.0.0.1:9/>\r\n"
        "NT: upnp:event\r\n\r\n");
    ASSERT_TRUE(subscribed.has_value());
    EXPECT_EQ(subscribed->status, 200);
    EXPECT_EQ(subscribed->get("SID"), "uuid:new");
    // The SID alone finds the subscription, whatever service the path names.
    const auto removed =
        harness.exchange("UNSUBSCRIBE /ConnectionManager/event HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSID: uuid:known\r\n\r\n");
    const auto unknown =
        harness.exchange("UNSUBSCRIBE /AVTransport/event HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSID: uuid:other\r\n\r\n");
    // The byte 80 is not text, so the SID counts as missing: the reply is 412 as for an unknown
    // one, but remove is not called. That is why the recorded list below holds two SIDs after
    // three requests.
    const auto not_text =
        harness.exchange("UNSUBSCRIBE /AVTransport/event HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSID: uuid:\x80\r\n\r\n");
    ASSERT_TRUE(removed && unknown && not_text);
    EXPECT_EQ(removed->status, 200);
    EXPECT_EQ(unknown->status, 412);
    EXPECT_EQ(not_text->status, 412);
    std::lock_guard lock(events->mutex);
    ASSERT_EQ(events->subscribed.size(), 1u);
    EXPECT_EQ(events->subscribed[0].first, description::Service::RenderingControl);
    EXPECT_EQ(events->subscribed[0].second, "<http://127.0.0.1:9/>");
    EXPECT_EQ(events->removed, (std::vector<std::string>{"uuid:known", "uuid:other"}));
}

// insert adds a second X instead of replacing the first, and the name is matched in any case. A
// tab is allowed in a value, while the control character 7F makes the whole value nullopt. An
// empty value stays distinct from a missing header.
TEST(Header, TakesTheFirstValueAndOnlyText) {
    http::fields fields;
    fields.insert("X", "first\tvalue");
    fields.insert("X", "second");
    fields.insert("Y", "bad\x7F");
    fields.insert("Z", "");
    EXPECT_EQ(header(fields, "x"), "first\tvalue");
    EXPECT_EQ(header(fields, "Y"), std::nullopt);
    EXPECT_EQ(header(fields, "Z"), "");
    EXPECT_EQ(header(fields, "W"), std::nullopt);
}

}  // namespace
}  // namespace upnp_renderer::server
