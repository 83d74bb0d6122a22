/*
 * Drives subscriptions end to end: a change made to a fake backend's status must come out as a
 * NOTIFY request, caught by a local callback server or, in the last tests, by a function that
 * takes the place of sending. The fixture runs the subscription tasks on two worker threads, so
 * tests wait for notices, poll the table or sleep past a limit before they judge. Lower time
 * bounds pin pauses that must be kept; upper bounds are wide, so that a slow machine does not fail
 * them.
 */
#include <upnp_renderer/events.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <upnp_renderer/events/body.hpp>

#include "support/callback_server.hpp"

namespace upnp_renderer::events {
namespace {

namespace beast_http = boost::beast::http;
using namespace std::chrono_literals;
using description::Service;
using testing::CallbackServer;

// A session whose status the test writes, and can end.
class StatusBackend final : public transport::Backend {
public:
    StatusBackend() : channel_(runtime::watch::channel(transport::Status{}, runtime::watch::on_change)) {}

    std::vector<dsd_codec::Format> formats() const override { return {{44100, true, 16}}; }
    boost::asio::awaitable<transport::ActResult> act(transport::Command) override { co_return transport::ActResult{}; }
    runtime::watch::Receiver<transport::Status> status() const override {
        // The receiver is copied out under the lock, so a caller on another thread can keep its
        // copy while the test changes the status or ends the session.
        std::lock_guard lock(mutex_);
        return channel_.second;
    }

    void change(const std::function<void(transport::Status&)>& how) {
        std::lock_guard lock(mutex_);
        // After end() there is no sender and a change is silently dropped. The function runs with
        // the mutex held, so it must not call back into this backend, or it would deadlock.
        if (channel_.first) channel_.first->modify(how);
    }

    // The session's end: its status channel closes.
    void end() {
        std::lock_guard lock(mutex_);
        // Only the sender goes. The receiver stays in the pair, so status() can still be called
        // after the end.
        channel_.first.reset();
    }

private:
    mutable std::mutex mutex_;
    std::pair<std::optional<runtime::watch::Sender<transport::Status>>, runtime::watch::Receiver<transport::Status>>
        channel_;
};

// Subscription tasks on two worker threads.
class Events : public ::testing::Test {
protected:
    explicit Events(Outside outside = Outside::system())
        : backend(std::make_shared<StatusBackend>()),
          subscriptions(std::make_shared<Subscriptions>(context_.get_executor(), backend, std::move(outside))) {
        // The threads start in the constructor body, when every member of this fixture has been
        // built.
        for (auto& thread : threads_) thread = std::thread([this] { context_.run(); });
    }
    ~Events() override {
        // The order matters. stop() makes run() return even with timers pending, such as the
        // expiry of a subscription that has half an hour left; without it the joins would wait for
        // them. The joins come before any member is destroyed, so no worker thread is left using
        // one.
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }

    // Calls the subscription handler directly, with no HTTP server in between, so the headers
    // reach it just as the test wrote them.
    Response ask(Service service, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
        beast_http::fields headers;
        for (const auto& [name, value] : fields) headers.insert(name, value);
        return subscriptions->on_subscribe(service, headers);
    }

    Response subscribe_to(const CallbackServer& callback, Service service = Service::AVTransport,
                          std::string_view path = "/cb") {
        // The bracketed URL is a temporary seen through a string_view. It lives until the end of
        // this return statement, which covers the whole call to ask(); a view of it kept any
        // longer would dangle.
        return ask(service, {{"CALLBACK", "<" + callback.url(path) + ">"}, {"NT", "upnp:event"}});
    }

    std::size_t count() { return subscriptions->lock().map.size(); }

    bool known(std::string_view sid) { return subscriptions->lock().map.contains(sid); }

    // Polls until the table holds `n` subscriptions.
    bool count_becomes(std::size_t n, std::chrono::milliseconds within = 10s) {
        // The count is tested before the first sleep, so a table that already has the right size
        // costs no wait.
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (count() != n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Renders the backend's status as it is now, so compare it with a notice only when nothing has
    // changed since that notice was made. It shows that the right status was sent; the HasSubstr
    // checks look at the text itself.
    std::string body_now(Service service) { return last_change(service, *backend); }

    // Declared first and so destroyed last, since the subscriptions hold its executor.
    boost::asio::io_context context_;
    // Keeps run() from returning while there is no work yet, as before the first subscription.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(context_)};
    std::array<std::thread, 2> threads_;
    std::shared_ptr<StatusBackend> backend;
    std::shared_ptr<Subscriptions> subscriptions;
};

// Gives an empty string if the answer has no SID, which is why the first test checks the length
// before using it.
std::string sid_of(const Response& response) { return std::string(response["SID"]); }

TEST_F(Events, SubscribeTable) {
    CallbackServer callback;
    const auto good = "<" + callback.url("/cb") + ">";
    // No NT header is sent here, and the subscription is still made.
    const auto known_sid = sid_of(ask(Service::AVTransport, {{"CALLBACK", good}}));
    ASSERT_EQ(known_sid.size(), 37u);

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
        std::string timeout;  // of a 200 answer
    };
    const Case cases[] = {
        {"no callback", {{"NT", "upnp:event"}}, 412, ""},
        {"no angle brackets", {{"CALLBACK", callback.url("/cb")}}, 412, ""},
        {"empty brackets", {{"CALLBACK", "<>"}}, 412, ""},
        {"https", {{"CALLBACK", "<https://127.0.0.1:4000/cb>"}}, 412, ""},
        {"host name", {{"CALLBACK", "<http://localhost:4000/cb>"}}, 412, ""},
        {"another machine", {{"CALLBACK", "<http://192.0.2.7:4000/cb>"}}, 412, ""},
        {"user information", {{"CALLBACK", "<http://me@127.0.0.1:4000/cb>"}}, 412, ""},
        {"callback not text", {{"CALLBACK", "<http://127.0.0.1:4000/\x80>"}}, 412, ""},
        {"unknown sid", {{"SID", "uuid:00000000000000000000000000000000"}}, 412, ""},
        {"sid and callback", {{"SID", known_sid}, {"CALLBACK", good}}, 412, ""},
        {"new, no timeout", {{"CALLBACK", good}}, 200, "Second-1800"},
        {"new, spaces around", {{"CALLBACK", "  " + good + "  "}}, 200, "Second-1800"},
        {"new, short", {{"CALLBACK", good}, {"TIMEOUT", "Second-30"}}, 200, "Second-60"},
        {"new, long", {{"CALLBACK", good}, {"TIMEOUT", "Second-3600"}}, 200, "Second-1800"},
        {"new, plus", {{"CALLBACK", good}, {"TIMEOUT", "Second-+120"}}, 200, "Second-120"},
        {"new, infinite", {{"CALLBACK", good}, {"TIMEOUT", "Second-infinite"}}, 200, "Second-1800"},
        {"renewal", {{"SID", known_sid}, {"TIMEOUT", "Second-300"}}, 200, "Second-300"},
    };
    for (const auto& c : cases) {
        beast_http::fields headers;
        for (const auto& [name, value] : c.headers) headers.insert(name, value);
        // The known SID was made for AVTransport but is renewed through RenderingControl, so this
        // also shows that a renewal goes by the SID alone.
        const auto answer = subscriptions->on_subscribe(Service::RenderingControl, headers);
        EXPECT_EQ(answer.result_int(), c.status) << c.name;
        EXPECT_TRUE(answer.body().empty()) << c.name;
        if (c.status != 200) {
            EXPECT_EQ(answer.begin(), answer.end()) << c.name << ": a refusal carries no header";
            continue;
        }
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& field : answer) fields.emplace_back(field.name_string(), field.value());
        ASSERT_EQ(fields.size(), 2u) << c.name;
        // SID must come before TIMEOUT, as the fields are checked by position.
        EXPECT_EQ(fields[0].first, "SID") << c.name;
        EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"TIMEOUT", c.timeout})) << c.name;
        if (c.name == "renewal") {
            EXPECT_EQ(fields[0].second, known_sid);
        }
    }
}

TEST_F(Events, TheThirtyThirdSubscriptionIsRefusedUntilOneEnds) {
    CallbackServer callback;
    std::vector<std::string> sids;
    // Each subscription here has the same callback address, so the limit counts subscriptions and
    // not distinct subscribers.
    for (std::size_t i = 0; i < max_subscriptions; ++i) {
        const auto answer = subscribe_to(callback);
        ASSERT_EQ(answer.result_int(), 200u) << i;
        sids.push_back(sid_of(answer));
    }
    const auto refused = subscribe_to(callback);
    EXPECT_EQ(refused.result_int(), 503u);
    EXPECT_EQ(refused.begin(), refused.end());
    EXPECT_EQ(count(), max_subscriptions);

    // Removing one entry frees its place at once, as the next request succeeds without a wait. The
    // second removal finds nothing and returns false.
    EXPECT_TRUE(subscriptions->remove(sids[7]));
    EXPECT_FALSE(subscriptions->remove(sids[7]));
    EXPECT_EQ(subscribe_to(callback).result_int(), 200u);
}

TEST_F(Events, FirstEventIsSeqZeroAfterFiftyMillisecondsThenSeqOne) {
    CallbackServer callback;
    // Taken before the request, so the measured time can only be longer than the real delay and
    // the 50 ms lower bound cannot fail by late measuring.
    const auto subscribed = std::chrono::steady_clock::now();
    const auto sid = sid_of(subscribe_to(callback, Service::AVTransport, "/event/avt?x=1"));
    ASSERT_TRUE(callback.wait_for(1));
    const auto first = callback.notices()[0];
    EXPECT_GE(first.at - subscribed, 50ms);
    EXPECT_LT(first.at - subscribed, 2s);

    EXPECT_EQ(first.method, "NOTIFY");
    EXPECT_EQ(first.target, "/event/avt?x=1");
    // Host and port together: what is left of the base URL after its 7 characters of scheme. This
    // is the value expected in the Host header.
    const auto port = callback.url("").substr(std::string_view("http://").size());
    const std::vector<std::pair<std::string, std::string>> head{
        {"CONTENT-TYPE", R"(text/xml; charset="utf-8")"},
        {"NT", "upnp:event"},
        {"NTS", "upnp:propchange"},
        {"SID", sid},
        {"SEQ", "0"},
        {"CONNECTION", "close"},
    };
    // Names as spelled here, in this order, and Host right after them.
    ASSERT_GE(first.headers.size(), head.size() + 2);
    // The assertion above asks for the six listed headers and two more, which keeps these indexes
    // and the Host lookup at index 6 in range.
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(first.headers[i], head[i]) << i;
    EXPECT_EQ(first.headers[head.size()], (std::pair<std::string, std::string>{"Host", port}));
    EXPECT_EQ(first.get("Content-Length"), std::to_string(first.body.size()));
    EXPECT_EQ(first.body, body_now(Service::AVTransport));
    EXPECT_THAT(first.body, ::testing::HasSubstr("TransportState val=&quot;NO_MEDIA_PRESENT&quot;"));

    // Track and state change within one call, so they make one event and the next number is 1.
    backend->change([](transport::Status& status) {
        status.current = transport::Track{"http://127.0.0.1/a&b.dsf", ""};
        status.state = transport::TransportState::Stopped;
    });
    ASSERT_TRUE(callback.wait_for(2));
    const auto second = callback.notices()[1];
    EXPECT_EQ(second.get("SEQ"), "1");
    EXPECT_EQ(second.get("SID"), sid);
    EXPECT_EQ(second.body, body_now(Service::AVTransport));
    // The & of the address has been escaped twice, as the attribute value and as part of
    // LastChange.
    EXPECT_THAT(second.body, ::testing::HasSubstr("CurrentTrackURI val=&quot;http://127.0.0.1/a&amp;amp;b.dsf&quot;"));
    // The change was made as soon as the first notice was seen, so this gap is the pause kept
    // between two events and not a delay of the test.
    EXPECT_GE(second.at - first.at, 200ms);
}

TEST_F(Events, AChangeOfPositionAloneSendsNothing) {
    CallbackServer callback;
    // Set before subscribing, so that Playing belongs to the first event and does not cause a
    // second.
    backend->change([](transport::Status& status) {
        status.current = transport::Track{"http://127.0.0.1/a.dsf", ""};
        status.state = transport::TransportState::Playing;
    });
    subscribe_to(callback);
    ASSERT_TRUE(callback.wait_for(1));
    for (std::uint64_t second = 1; second <= 3; ++second) {
        backend->change([&](transport::Status& status) { status.position = {second, 0}; });
        std::this_thread::sleep_for(100ms);
    }
    // Three updates 100 ms apart and then 400 ms more go well past the 200 ms pause between
    // events, so an event that was merely held back would have arrived by now.
    EXPECT_FALSE(callback.wait_for(2, 400ms));

    backend->change([](transport::Status& status) { status.state = transport::TransportState::PausedPlayback; });
    ASSERT_TRUE(callback.wait_for(2));
    // The next real change is number 1: the position updates used up no number, and the
    // subscription was alive all along.
    EXPECT_EQ(callback.notices()[1].get("SEQ"), "1");
}

TEST_F(Events, EachServiceGetsItsOwnBody) {
    CallbackServer callback;
    subscribe_to(callback, Service::RenderingControl, "/rcs");
    ASSERT_TRUE(callback.wait_for(1));
    subscribe_to(callback, Service::ConnectionManager, "/cms");
    ASSERT_TRUE(callback.wait_for(2));
    // Notices are told apart by their path and not by their order of arrival.
    for (const auto& notice : callback.notices()) {
        const auto service = notice.target == "/rcs" ? Service::RenderingControl : Service::ConnectionManager;
        EXPECT_EQ(notice.body, body_now(service)) << notice.target;
    }
}

TEST_F(Events, ACallbackThatAnswers500EndsAfterThreeAttempts) {
    CallbackServer callback;
    callback.answer_with(500);
    const auto sid = sid_of(subscribe_to(callback));
    ASSERT_TRUE(count_becomes(0));
    const auto notices = callback.notices();
    ASSERT_EQ(notices.size(), 3u);
    for (std::size_t i = 0; i < notices.size(); ++i) {
        // A failed attempt does not advance the number, so all three carry 0, and the attempts are
        // at least 200 ms apart.
        EXPECT_EQ(notices[i].get("SEQ"), "0") << i;
        if (i > 0) {
            EXPECT_GE(notices[i].at - notices[i - 1].at, 200ms) << i;
        }
    }
    // Once given up, the subscription is gone from the table: renewing it is refused like any
    // unknown SID.
    EXPECT_EQ(ask(Service::AVTransport, {{"SID", sid}}).result_int(), 412u);
    EXPECT_FALSE(subscriptions->remove(sid));
}

TEST_F(Events, AFailedNotificationIsRetriedWithTheNewestBody) {
    CallbackServer callback;
    // The status changes while the first attempt waits for its answer.
    callback.answer_by([this](std::size_t n) {
        // n counts requests from 0. Making the changes inside the handler ensures that they come
        // after the first body was sent and before its answer is known.
        if (n > 0) return 200;
        backend->change([](transport::Status& status) { status.mute = true; });
        backend->change([](transport::Status& status) { status.state = transport::TransportState::Stopped; });
        return 503;
    });
    subscribe_to(callback);
    ASSERT_TRUE(callback.wait_for(2));
    const auto notices = callback.notices();
    // The number stays 0 because no event has been delivered yet. The two changes are merged into
    // the one new body, and the old body is not sent again.
    EXPECT_EQ(notices[1].get("SEQ"), "0");
    EXPECT_EQ(notices[1].body, body_now(Service::AVTransport));
    EXPECT_NE(notices[1].body, notices[0].body);
}

TEST_F(Events, OnlyTheFirstCallbackUrlIsNotified) {
    CallbackServer callback;
    ask(Service::AVTransport, {{"CALLBACK", "<" + callback.url("/a") + "><" + callback.url("/b") + ">"}});
    ASSERT_TRUE(callback.wait_for(1));
    // A second event is needed to show that the later URL is not used in turn either.
    backend->change([](transport::Status& status) { status.state = transport::TransportState::Stopped; });
    ASSERT_TRUE(callback.wait_for(2));
    for (const auto& notice : callback.notices()) EXPECT_EQ(notice.target, "/a");
}

TEST_F(Events, UnsubscribeEndsTheEvents) {
    CallbackServer callback;
    const auto sid = sid_of(subscribe_to(callback));
    ASSERT_TRUE(callback.wait_for(1));
    EXPECT_TRUE(subscriptions->remove(sid));
    backend->change([](transport::Status& status) { status.state = transport::TransportState::Stopped; });
    // The wait is twice the 200 ms pause between events, so a notice already due would be seen.
    EXPECT_FALSE(callback.wait_for(2, 400ms));
    EXPECT_EQ(ask(Service::AVTransport, {{"SID", sid}}).result_int(), 412u);
}

TEST_F(Events, ASubscriptionEndsAtItsExpiryUnlessRenewed) {
    CallbackServer callback;
    // Bypasses the headers, since on_subscribe would raise a lifetime of 1 s to 60 s. Renewing the
    // second one to 3 s parts the two: after 1.4 s the first must be gone and the second still
    // there, to end by itself later.
    const auto brief = events::subscribe(subscriptions, Service::AVTransport, backend, *http::Target::parse(callback.url("/1")), 1);
    const auto renewed =
        events::subscribe(subscriptions, Service::AVTransport, backend, *http::Target::parse(callback.url("/2")), 1);
    ASSERT_TRUE(brief && renewed);
    ASSERT_TRUE(subscriptions->renew(*renewed, 3));
    // Past the first expiry of both; the margins to the renewed one's are wide
    // for a loaded machine.
    std::this_thread::sleep_for(1400ms);
    EXPECT_TRUE(count_becomes(1, 1s));
    EXPECT_FALSE(known(*brief));
    EXPECT_TRUE(known(*renewed));
    EXPECT_TRUE(count_becomes(0, 10s));
}

TEST_F(Events, TheEndOfTheSessionEndsItsSubscriptions) {
    CallbackServer callback;
    subscribe_to(callback);
    subscribe_to(callback, Service::ConnectionManager);
    // Both first events have arrived, so both tasks are running when the session ends. With no
    // TIMEOUT given they had 1800 s left, so expiry cannot be what empties the table.
    ASSERT_TRUE(callback.wait_for(2));
    backend->end();
    EXPECT_TRUE(count_becomes(0));
}

// Eventing against a stand-in for the interface list and the sending of NOTIFY.
class StandIn : public Events {
protected:
    StandIn() : Events(outside()) {}

    Outside outside() {
        return {[this] {
                    std::lock_guard lock(mutex);
                    return own;
                },
                [this](const http::Target& target, http::Request request) {
                    return record(target, std::move(request));
                }};
    }

    // Target and request are taken by value, so they live in the coroutine's own frame; the body
    // starts only when awaited, and a reference to a caller's temporary could be dead by then.
    boost::asio::awaitable<std::optional<unsigned>> record(http::Target target, http::Request request) {
        {
            // The inner scope frees the mutex before the coroutine can suspend. It might resume on
            // the other worker thread, and a std::mutex must be unlocked by the thread that locked
            // it.
            std::lock_guard lock(mutex);
            sent.emplace_back(std::move(target), std::move(request));
        }
        if (never_answer) {
            // Stands for an answer that does not come. The sender's own time limit has to end this
            // wait, and as_tuple turns the cancellation into a result in place of an exception.
            boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
            co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        co_return 200;
    }

    std::size_t sends() {
        std::lock_guard lock(mutex);
        return sent.size();
    }

    std::mutex mutex;
    std::vector<boost::asio::ip::address> own{boost::asio::ip::make_address("192.0.2.1")};
    std::vector<std::pair<http::Target, http::Request>> sent;
    // Atomic because the test thread sets it while worker threads may read it. The two vectors
    // above are guarded by the mutex instead.
    std::atomic<bool> never_answer{false};
};

// A callback address that stops being this computer's gets no further event,
// though it was accepted when the subscription was made.
TEST_F(StandIn, TheCallbackAddressIsCheckedAgainBeforeEverySend) {
    ASSERT_EQ(ask(Service::AVTransport, {{"CALLBACK", "<http://192.0.2.1:5000/cb>"}}).result_int(), 200u);
    ASSERT_TRUE(count_becomes(1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sends() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(sends(), 1u);
    EXPECT_EQ(sent[0].first.host(), "192.0.2.1:5000");

    {
        std::lock_guard lock(mutex);
        own.clear();
    }
    backend->change([](transport::Status& status) { status.state = transport::TransportState::Stopped; });
    // Three attempts that never reach the wire, and the subscription is over.
    EXPECT_TRUE(count_becomes(0));
    // The count stays at 1: the address check fails before the sending function is called, yet
    // each such failure counts as an attempt.
    EXPECT_EQ(sends(), 1u);
}

// One change is one body however many subscribe: every subscriber's NOTIFY for it carries
// the same bytes, not a copy of its own.
TEST_F(StandIn, SubscribersOfOneChangeShareItsBody) {
    constexpr std::size_t subscribers = 4;
    for (std::size_t i = 0; i < subscribers; ++i) {
        ASSERT_EQ(ask(Service::AVTransport, {{"CALLBACK", "<http://192.0.2.1:5000/cb>"}}).result_int(), 200u);
    }
    const auto wait_for_sends = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (sends() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return sends() >= n;
    };
    // The first round must be complete before the change, so that entries 0 to 3 are first events
    // and entries 4 to 7 belong to the change.
    ASSERT_TRUE(wait_for_sends(subscribers));
    backend->change([](transport::Status& status) {
        status.current = transport::Track{"http://127.0.0.1/a", std::string(100000, '<')};
    });
    ASSERT_TRUE(wait_for_sends(2 * subscribers));
    // Held to the end of the test, so sends() must not be called below: it locks the same mutex
    // and would deadlock.
    std::lock_guard lock(mutex);
    const auto* shared = sent[subscribers].second.body.get();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(*shared, body_now(Service::AVTransport));
    // Compares pointers and not text, so equal but separate copies would fail.
    for (std::size_t i = subscribers; i < 2 * subscribers; ++i) EXPECT_EQ(sent[i].second.body.get(), shared);
}

// Each attempt waits 5 s at most for the answer; the third ends the subscription.
TEST_F(StandIn, ASubscriberThatNeverAnswersIsGivenUpAfterThreeAttempts) {
    // Set before subscribing, so that the very first attempt already goes unanswered.
    never_answer = true;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ask(Service::RenderingControl, {{"CALLBACK", "<http://192.0.2.1:5000/cb>"}}).result_int(), 200u);
    EXPECT_TRUE(count_becomes(0, 30s));
    // Three waits of 5 s make 15 s, and the initial delay and the pauses between attempts only add
    // to that. This is why the wait above allows 30 s and not the default 10 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(sends(), 3u);
}

}  // namespace
}  // namespace upnp_renderer::events
