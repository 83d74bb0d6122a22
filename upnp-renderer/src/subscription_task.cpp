/*
 * Carries one event subscription from its first NOTIFY to its end. run_subscription() races the
 * cancel token, watch_expiry() and notify(); the first to return ends the other two. notify()
 * fetches the current body, sends it through deliver() and then waits for a status change, while
 * watch_expiry() follows the entry in the shared table. Neither of them removes that entry.
 */
#include "subscription_task.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <upnp_renderer/address.hpp>

namespace upnp_renderer::events {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto first_delay = 50ms;
constexpr auto pause_after_send = 200ms;
constexpr auto response_limit = 5s;
// Failures in a row, not in total. At worst a dead subscriber is given up after three tries of 5 s
// and two pauses of 200 ms, about 15.4 s.
constexpr int attempts = 3;

asio::awaitable<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // The tuple turns a cancelled wait into a discarded error code instead of an exception.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleep_until(Clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Ends when the subscription has left the table or its expiry has passed; a
// renewal moves the expiry on while this sleeps.
asio::awaitable<void> watch_expiry(Subscriptions& subscriptions, const std::string& sid) {
    for (;;) {
        Clock::time_point expiry;
        {
            // The expiry is copied out so that the lock ends with this block and is not held
            // during the sleep.
            auto [held, map] = subscriptions.lock();
            const auto found = map.find(sid);
            if (found == map.end()) co_return;
            expiry = found->second.expiry;
        }
        // If an expiry of 12:00 is renewed to 12:30, the task wakes at 12:00, reads 12:30 and
        // sleeps on. A removed entry is likewise noticed only on waking; ending sooner takes the
        // token.
        if (expiry <= Clock::now()) co_return;
        co_await sleep_until(expiry);
    }
}

http::Request notify_request(const std::string& sid, std::uint32_t seq, Bodies::Body body) {
    http::Request request;
    request.method = "NOTIFY";
    request.headers = {
        {"CONTENT-TYPE", R"(text/xml; charset="utf-8")"},
        {"NT", "upnp:event"},
        {"NTS", "upnp:propchange"},
        {"SID", sid},
        {"SEQ", std::to_string(seq)},
        {"CONNECTION", "close"},
    };
    request.body = std::move(body);
    return request;
}

// One NOTIFY; true when the subscriber answered 2xx within the limit. The
// callback must still be this computer's address at the moment of sending.
asio::awaitable<bool> deliver(const Outside& outside, const http::Target& callback, const std::string& sid,
                              std::uint32_t seq, const Bodies::Body& body) {
    const auto own = outside.own_addresses();
    // Counts as a failed try like any other, so an address that stays away ends the subscription.
    if (!is_among(callback.address.address(), own)) co_return false;
    asio::steady_timer limit(co_await asio::this_coro::executor, response_limit);
    auto result = co_await (outside.send(callback, notify_request(sid, seq, body)) ||
                            limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    // Index 1 means the limit ran out first, and the unfinished send has been cancelled.
    if (result.index() != 0) co_return false;
    const auto status = std::get<0>(result);
    co_return status && *status >= 200 && *status <= 299;
}

// Compares pointers first, which is cheap and makes two nulls equal; contents are compared only
// when both exist.
bool same(const Bodies::Body& a, const Bodies::Body& b) { return a == b || (a && b && *a == *b); }

asio::awaitable<void> notify(Subscriptions& subscriptions, description::Service service,
                             const transport::Backend& backend, const std::string& sid,
                             const http::Target& callback) {
    const auto& outside = subscriptions.outside();
    auto status = backend.status();
    co_await sleep_for(first_delay);
    std::uint32_t seq = 0;
    int failures = 0;
    // Shared with the other subscribers; held only until a newer body is delivered.
    Bodies::Body delivered;
    for (;;) {
        const auto body = subscriptions.bodies().current(service, backend, status);
        // A status change that leaves this service's body as it was sends nothing and uses up no
        // SEQ.
        if (same(body, delivered)) {
            if (!co_await status.changed()) co_return;
            continue;
        }
        const bool ok = co_await deliver(outside, callback, sid, seq, body);
        if (ok) {
            delivered = body;
            failures = 0;
            // 0 numbers only the first event.
            seq = seq == std::numeric_limits<std::uint32_t>::max() ? 1 : seq + 1;
        } else if (++failures == attempts) {
            // Returning completes the race in run_subscription() and so ends the whole task.
            co_return;
        }
        // Also spaces out retries, and keeps successive events at least 200 ms apart.
        co_await sleep_for(pause_after_send);
        // After a failure the newest body goes out at once with the same SEQ.
        if (ok && !co_await status.changed()) co_return;
    }
}

}  // namespace

asio::awaitable<void> run_subscription(std::shared_ptr<Subscriptions> subscriptions, description::Service service,
                                       std::shared_ptr<transport::Backend> backend, std::string sid,
                                       http::Target callback, runtime::CancelToken token) {
    // The children hold references to this coroutine's parameters. Those stay valid because the
    // combined wait resumes only after the cancelled children have finished too.
    co_await (token.cancelled() || watch_expiry(*subscriptions, sid) ||
              notify(*subscriptions, service, *backend, sid, callback));
}

}  // namespace upnp_renderer::events
