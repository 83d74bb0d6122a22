#pragma once
// The run loop's events. The requests and the ends of the peers' connections the run loop
// reads from the peers' sockets itself (helper/server/source.hpp). The power thread and the
// quit handler send the others into a bounded channel, and poke an eventfd after each send,
// which the run loop polls along with the sockets. A sender waits while the channel is full,
// and its send fails once the run loop has gone.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "helper_link/socket/notice.hpp"
#include "helper_link/socket/listener.hpp"
#include "runtime/bounded.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/wait.hpp"

namespace helper::server {

// A peer's message, and what answers it.
using Request = helper_link::socket::Request;

// The peer's connection ended: closed by either side, broken, or it failed its check.
using Gone = helper_link::socket::Gone;

// The system is about to sleep, and waits (10 s at most) until `acknowledge` is answered.
struct Sleep {
    runtime::oneshot::Sender<std::monostate> acknowledge;
};

// The system has woken up again.
struct Wake {};

// A quit signal arrived.
struct Quit {};

using Event = std::variant<Request, Gone, Sleep, Wake, Quit>;

inline constexpr std::size_t event_capacity = 16;

class EventReceiver;

// How the power thread and the quit handler reach the run loop; copies share the channel.
class EventSender {
public:
    // Waits while the channel is full. False, with the event dropped, once the run loop has
    // gone, or when `stop` was requested before there was room.
    bool send(Event event, std::stop_token stop = {});

private:
    friend std::expected<std::pair<EventSender, EventReceiver>, std::string> event_channel();
    EventSender(runtime::bounded::Sender<Event> channel, std::shared_ptr<const helper_link::socket::Notice> sent)
        : channel_(std::move(channel)), sent_(std::move(sent)) {}

    runtime::bounded::Sender<Event> channel_;
    std::shared_ptr<const helper_link::socket::Notice> sent_;
};

// The run loop's end of the channel.
class EventReceiver {
public:
    // The oldest event sent; `closed` once every sender is gone and nothing is left,
    // `timed_out` at the deadline (none: no limit; one that has passed: at once).
    std::expected<Event, runtime::WaitError> receive(std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
        return channel_.receive(deadline);
    }
    // The eventfd, readable once an event has been sent since the last `clear_sent`.
    int sent() const noexcept { return sent_->get(); }
    void clear_sent() const { sent_->clear(); }

private:
    friend std::expected<std::pair<EventSender, EventReceiver>, std::string> event_channel();
    EventReceiver(runtime::bounded::Receiver<Event> channel, std::shared_ptr<const helper_link::socket::Notice> sent)
        : channel_(std::move(channel)), sent_(std::move(sent)) {}

    runtime::bounded::Receiver<Event> channel_;
    std::shared_ptr<const helper_link::socket::Notice> sent_;
};

// A new channel; the error is the system's text when the eventfd can't be made.
std::expected<std::pair<EventSender, EventReceiver>, std::string> event_channel();

}  // namespace helper::server
