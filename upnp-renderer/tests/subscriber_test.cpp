// Eventing as players meet it: SUBSCRIBE and UNSUBSCRIBE over the wire through
// the router, and a real GENA subscriber in a network namespace of the test's
// own (that part needs root; skipped without it).

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <upnp_renderer/events.hpp>

#include "support/callback_server.hpp"
#include "support/harness.hpp"
#include "support/netns.hpp"
#include <util/testing/process.hpp>

namespace upnp_renderer {
namespace {

using namespace std::chrono_literals;
using testing::Namespaces;

TEST(Subscriber, SubscribesAndUnsubscribesOverTheWire) {
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::thread worker([&] { context.run(); });
    {
        testing::Harness harness;
        harness.renderer->subscriptions =
            std::make_shared<events::Subscriptions>(context.get_executor(), harness.backend);
        testing::CallbackServer callback;

        const auto subscribed = harness.exchange("SUBSCRIBE /AVTransport/event HTTP/1.1\r\nHost: 127.0.0.1:49494\r\n"
                                                 "CALLBACK: <" +
                                                 callback.url("/notify") +
                                                 ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n");
        ASSERT_TRUE(subscribed);
        EXPECT_EQ(subscribed->status, 200);
        const auto sid = subscribed->get("SID");
        ASSERT_TRUE(sid);
        EXPECT_EQ(subscribed->get("TIMEOUT"), "Second-300");
        EXPECT_EQ(subscribed->body, "");
        ASSERT_TRUE(callback.wait_for(1));
        EXPECT_EQ(callback.notices()[0].get("SID"), *sid);

        const auto renewal = harness.exchange("SUBSCRIBE /RenderingControl/event HTTP/1.1\r\nHost: 127.0.0.1:49494\r\n"
                                              "SID: " + *sid + "\r\n\r\n");
        ASSERT_TRUE(renewal);
        EXPECT_EQ(renewal->status, 200);
        EXPECT_EQ(renewal->get("SID"), *sid);
        EXPECT_EQ(renewal->get("TIMEOUT"), "Second-1800");

        const std::string unsubscribe = "UNSUBSCRIBE /ConnectionManager/event HTTP/1.1\r\nHost: 127.0.0.1:49494\r\n"
                                        "SID: " + *sid + "\r\n\r\n";
        const auto removed = harness.exchange(unsubscribe);
        ASSERT_TRUE(removed);
        EXPECT_EQ(removed->status, 200);
        const auto again = harness.exchange(unsubscribe);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 412);

        harness.backend->set([](transport::Status& status) { status.mute = true; });
        EXPECT_FALSE(callback.wait_for(2, 400ms));
    }
    work.reset();
    context.stop();
    worker.join();
}

// gupnp-event-dumper discovers the renderer by SSDP, subscribes to its three
// services and prints every variable that an event carries, one per line.
TEST(Subscriber, ARealSubscriberSeesTheLastChangeOfAStateChange) {
    if (!Namespaces::can_create()) GTEST_SKIP() << "needs root to create network namespaces";
    Namespaces spaces;
    ASSERT_TRUE(spaces.ok);
    util::testing::Process renderer({"ip", "netns", "exec", spaces.renderer, RENDERER_FIXTURE});
    ASSERT_EQ(renderer.line(10s), "port 49494");
    util::testing::Process dumper({"ip", "netns", "exec", spaces.renderer, "gupnp-event-dumper"});
    ASSERT_TRUE(dumper.started());

    // The first AVTransport event tells the state as it is.
    auto seen = [&](std::initializer_list<std::string_view> what) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::string lines;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = dumper.line(1s);
            if (!line) continue;
            lines += *line + "\n";
            if (line->find("urn:upnp-org:serviceId:AVTransport|LastChange|") == std::string::npos) continue;
            bool all = true;
            for (const auto part : what) all = all && line->find(part) != std::string::npos;
            if (all) return std::string();
        }
        return "not seen in\n" + lines;
    };
    EXPECT_EQ(seen({R"(<TransportState val="NO_MEDIA_PRESENT"/>)"}), "");

    testing::Client control(49494, "127.0.0.1", Namespaces::socket_in(spaces.renderer, SOCK_STREAM));
    ASSERT_TRUE(control.connected());
    control.send(testing::control_request(
        "AVTransport", "SetAVTransportURI",
        "<InstanceID>0</InstanceID><CurrentURI>http://127.0.0.1:8000/a&amp;b.dsf</CurrentURI>"
        "<CurrentURIMetaData></CurrentURIMetaData>"));
    const auto answer = control.read(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;

    // One level of escaping is the LastChange property's own: the subscriber
    // reads the event document with the value's markup still escaped once.
    EXPECT_EQ(seen({R"(<TransportState val="STOPPED"/>)",
                    R"(<AVTransportURI val="http://127.0.0.1:8000/a&amp;b.dsf"/>)"}),
              "");
    renderer.close_input();
    EXPECT_EQ(renderer.wait(), 0);
}

}  // namespace
}  // namespace upnp_renderer
