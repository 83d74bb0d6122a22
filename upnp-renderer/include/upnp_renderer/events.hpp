#pragma once

// GENA eventing. `Subscriptions` is the renderer's one table of subscribers (32
// at most), shared by the three services. Each subscription has a task of its
// own on a strand of its own: it sends the service's full event about 50 ms
// after the SUBSCRIBE and then whenever the body would differ from the last one
// delivered, numbering deliveries from 0; it ends on UNSUBSCRIBE, on expiry
// without renewal, after three failed notifications in a row, or when the
// session's status channel closes, and then leaves the table. Its cancellation
// is its own: stopping the server does not end it. Callbacks go only to this
// computer's addresses, checked when the subscription is made and again before
// every send, since an interface can lose its address meanwhile. The table's
// lock is held only for a lookup, an insert, a renewal or a removal. A change's
// event body is built once per service and shared by every subscriber's sends.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <runtime/cancel.hpp>
#include <runtime/watch.hpp>
#include <upnp_renderer/description.hpp>
#include <upnp_renderer/http/request.hpp>
#include <upnp_renderer/http/target.hpp>
#include <upnp_renderer/server/events.hpp>
#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::events {

inline constexpr std::size_t max_subscriptions = 32;

using Clock = std::chrono::steady_clock;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct Subscription {
    Clock::time_point expiry;
    runtime::CancelGuard task;  // dropping the entry ends the subscription's task
};

// What eventing needs of the world outside; tests put stand-ins here.
struct Outside {
    // This computer's addresses, read anew on every call.
    std::function<std::vector<boost::asio::ip::address>()> own_addresses;
    // Sends one NOTIFY and gives the response's status, or none when it failed.
    // Unbounded here: the caller limits it.
    std::function<boost::asio::awaitable<std::optional<unsigned>>(const http::Target&, http::Request)> send;

    // The system's interface list and `http::request`.
    static Outside system();
};

// The event bodies of the session's newest status, one per service, each built once and
// shared by every subscription task that sends it; kept only while some task holds it, so
// a large change costs one body however many subscribers there are.
class Bodies {
public:
    using Body = std::shared_ptr<const std::string>;

    // The body of the service for the status `status` holds now, which counts as seen.
    Body current(description::Service service, const transport::Backend& backend,
                 runtime::watch::Receiver<transport::Status>& status);

private:
    struct Built {
        const transport::Backend* backend = nullptr;
        std::uint64_t version = 0;
        std::weak_ptr<const std::string> body;
    };
    std::mutex mutex_;
    std::array<Built, 3> built_;  // by service
};

class Subscriptions final : public server::Events, public std::enable_shared_from_this<Subscriptions> {
public:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Map = std::unordered_map<std::string, Subscription, Hash, std::equal_to<>>;

    struct Locked {
        std::unique_lock<std::mutex> lock;
        Map& map;
    };

    // Subscription tasks run on strands of `executor`; SUBSCRIBE subscribes to
    // `backend`'s status.
    Subscriptions(boost::asio::any_io_executor executor, std::shared_ptr<transport::Backend> backend,
                  Outside outside = Outside::system());

    Locked lock();

    // Moves the expiry of exactly that SID to now plus `seconds`; false when
    // there is no such subscription.
    bool renew(std::string_view sid, std::uint32_t seconds);

    // Removes the subscription, which ends its task; false when there is none.
    bool remove(std::string_view sid) override;

    // The whole answer to a SUBSCRIBE, new or renewal: 200 with SID and
    // TIMEOUT, 412 for bad headers or an unknown SID, 503 when the table is full.
    Response on_subscribe(description::Service service, const boost::beast::http::fields& headers) override;

    const boost::asio::any_io_executor& executor() const { return executor_; }
    const Outside& outside() const { return outside_; }
    Bodies& bodies() { return bodies_; }

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<transport::Backend> backend_;
    Outside outside_;
    Bodies bodies_;
    std::mutex mutex_;
    Map map_;
};

// Makes a subscription and starts its task; the new SID, or none when 32
// subscriptions exist (or no SID could be made).
std::optional<std::string> subscribe(const std::shared_ptr<Subscriptions>& subscriptions,
                                     description::Service service, std::shared_ptr<transport::Backend> backend,
                                     http::Target callback, std::uint32_t seconds);

}  // namespace upnp_renderer::events
