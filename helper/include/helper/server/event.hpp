#pragma once
// The run loop's events. The listener's threads, the power thread and the quit handler send
// them into one bounded channel; only the run loop's thread receives. A sender waits while
// the channel is full, and its send fails once the run loop has gone.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "helper_link/socket/listener.hpp"
#include "runtime/bounded.hpp"
#include "runtime/oneshot.hpp"

namespace helper::server {

// A peer's message, and what answers it.
struct Request {
    std::vector<std::uint8_t> bytes;  // at most 64; empty when the message carried more or none
    helper_link::socket::Responder responder;
    helper_link::socket::PeerId peer;
};

// The peer's connection ended: closed by either side, broken, or it failed its check.
struct Gone {
    helper_link::socket::PeerId peer;
};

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

using EventSender = runtime::bounded::Sender<Event>;
using EventReceiver = runtime::bounded::Receiver<Event>;

inline std::pair<EventSender, EventReceiver> event_channel() { return runtime::bounded::channel<Event>(event_capacity); }

}  // namespace helper::server
