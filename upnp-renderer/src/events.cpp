#include <upnp_renderer/events.hpp>

#include <malloc.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <upnp_renderer/address.hpp>
#include <upnp_renderer/events/body.hpp>
#include <upnp_renderer/events/sid.hpp>
#include <upnp_renderer/events/timeout.hpp>
#include <upnp_renderer/server.hpp>

#include "subscription_task.hpp"

namespace upnp_renderer::events {

namespace beast_http = boost::beast::http;

namespace {

boost::asio::awaitable<std::optional<unsigned>> send_by_http(const http::Target& target, http::Request request) {
    auto response = co_await http::request(target, std::move(request));
    if (!response) co_return std::nullopt;
    co_return response->status();
}

Response refused(beast_http::status status) { return Response(status, 11); }

Response granted(std::string_view sid, std::uint32_t seconds) {
    Response response(beast_http::status::ok, 11);
    response.set("SID", sid);
    response.set("TIMEOUT", "Second-" + std::to_string(seconds));
    return response;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The first URL of a CALLBACK value: after its "<" up to the first ">" (or the
// end); none when the value does not start with "<".
std::optional<std::string_view> first_callback(std::string_view value) {
    value = trimmed(value);
    if (!value.starts_with('<')) return std::nullopt;
    value.remove_prefix(1);
    return value.substr(0, value.find('>'));
}

// A body of this size or more hands the heap's free memory back to the system when the
// last subscriber is done with it. glibc raises its threshold for giving freed blocks
// back to the largest block freed so far, so after one body of megabytes (an album's
// metadata) the copies made around it stay resident; a trim then, which a change this
// large makes rare, takes the process back to its size before the change.
constexpr std::size_t large_body = 1 << 20;

Bodies::Body shared_body(std::string text) {
    return Bodies::Body(new const std::string(std::move(text)), [](const std::string* body) {
        const bool large = body->size() >= large_body;
        delete body;
        if (large) ::malloc_trim(0);
    });
}

}  // namespace

Bodies::Body Bodies::current(description::Service service, const transport::Backend& backend,
                             runtime::watch::Receiver<transport::Status>& status) {
    const auto version = status.see();
    // Built under the lock: a task that comes meanwhile for the same change waits for
    // this body instead of building one of its own.
    std::lock_guard lock(mutex_);
    auto& built = built_.at(static_cast<std::size_t>(service));
    if (built.backend == &backend && built.version == version) {
        if (auto body = built.body.lock()) return body;
    }
    // The status may have moved on since `see`: then this body is newer than its version,
    // and the task that asks for the newer version finds it equal to what it delivered.
    auto body = shared_body(event_body(service, status.peek(), backend));
    if (built.backend != &backend || version >= built.version) built = {&backend, version, body};
    return body;
}

Outside Outside::system() { return {[] { return upnp_renderer::own_addresses(); }, send_by_http}; }

Subscriptions::Subscriptions(boost::asio::any_io_executor executor, std::shared_ptr<transport::Backend> backend,
                             Outside outside)
    : executor_(std::move(executor)), backend_(std::move(backend)), outside_(std::move(outside)) {}

Subscriptions::Locked Subscriptions::lock() { return {std::unique_lock(mutex_), map_}; }

bool Subscriptions::renew(std::string_view sid, std::uint32_t seconds) {
    auto [held, map] = lock();
    const auto found = map.find(sid);
    if (found == map.end()) return false;
    found->second.expiry = Clock::now() + std::chrono::seconds(seconds);
    return true;
}

bool Subscriptions::remove(std::string_view sid) {
    std::optional<Subscription> gone;
    {
        auto [held, map] = lock();
        const auto found = map.find(sid);
        if (found == map.end()) return false;
        gone.emplace(std::move(found->second));
        map.erase(found);
    }
    // `gone` cancels the task here, outside the lock.
    return true;
}

Response Subscriptions::on_subscribe(description::Service service, const beast_http::fields& headers) {
    const auto timeout = server::header(headers, "TIMEOUT");
    const std::uint32_t seconds =
        timeout_seconds(timeout ? std::optional<std::string_view>(*timeout) : std::nullopt);
    const auto sid = server::header(headers, "SID");
    const auto callback = server::header(headers, "CALLBACK");

    if (sid) {
        if (callback || !renew(*sid, seconds)) return refused(beast_http::status::precondition_failed);
        return granted(*sid, seconds);
    }
    if (!callback) return refused(beast_http::status::precondition_failed);
    const auto url = first_callback(*callback);
    if (!url) return refused(beast_http::status::precondition_failed);
    const auto own = outside_.own_addresses();
    auto target = http::Target::parse(*url, own);
    if (!target) return refused(beast_http::status::precondition_failed);
    const auto made = subscribe(shared_from_this(), service, backend_, std::move(*target), seconds);
    if (!made) return refused(beast_http::status::service_unavailable);
    return granted(*made, seconds);
}

std::optional<std::string> subscribe(const std::shared_ptr<Subscriptions>& subscriptions,
                                     description::Service service, std::shared_ptr<transport::Backend> backend,
                                     http::Target callback, std::uint32_t seconds) {
    auto sid = new_sid();
    if (!sid) return std::nullopt;
    runtime::CancelToken token;
    {
        auto [held, map] = subscriptions->lock();
        if (map.size() >= max_subscriptions) return std::nullopt;
        const bool fresh =
            map.emplace(*sid, Subscription{Clock::now() + std::chrono::seconds(seconds), runtime::CancelGuard(token)})
                .second;
        if (!fresh) return std::nullopt;
    }
    // The task races its activities, so it runs on a strand; however it ends
    // (an exception included), its SID leaves the table.
    boost::asio::co_spawn(boost::asio::make_strand(subscriptions->executor()),
                          run_subscription(subscriptions, service, std::move(backend), *sid, std::move(callback),
                                           std::move(token)),
                          [subscriptions, sid = *sid](std::exception_ptr) { subscriptions->remove(sid); });
    return sid;
}

}  // namespace upnp_renderer::events
