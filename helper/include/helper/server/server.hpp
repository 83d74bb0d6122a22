#pragma once
// The helper's run loop. One thread, the one that started it, owns the player and carries
// out every request of the app on it, one event at a time in arrival order: requests,
// the end of a peer's connection, sleep, wake and quit. Between events, once a second, a
// tick applies the idle rules: the DAC goes back when its owner falls silent, and the
// helper ends when nobody has owned it for a while, or when it was updated or removed
// while it held no DAC.
//
// One peer owns the helper at a time: the first whose request could be read. Every other
// peer is refused until the owner's connection ends or the owner is released, except a new
// connection of the owner's own process: that ends the old one, and the new one owns.
//
// Time and events come through two small interfaces, so that tests run the loop on a
// clock of their own with events they script.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "helper/player.hpp"
#include "helper/run.hpp"
#include "helper/server/event.hpp"
#include "helper_link/message.hpp"
#include "helper_link/socket/listener.hpp"
#include "helper_link/socket/memory.hpp"
#include "helper_link/socket/path.hpp"
#include "runtime/wait.hpp"

namespace helper::server {

using Time = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Time now() = 0;
};

// Where the loop's events come from, and its answers go back the way their request came.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next event; timed_out once `due` has come, closed when no more can come.
    virtual std::expected<Event, runtime::WaitError> next(Time due) = 0;
    // Sends the answer to the request's peer; with the ring's memory after a Start.
    virtual void answer(Request& request, const helper_link::message::Reply& reply,
                        const std::shared_ptr<helper_link::socket::Memory>& ring) = 0;
};

// The system's monotonic clock.
class SteadyClock final : public Clock {
public:
    Time now() override { return std::chrono::steady_clock::now(); }
};

// The owner's stream runs, or the reason it doesn't.
struct Running {
    friend bool operator==(Running, Running) = default;
};
using StreamState = std::variant<Running, helper_link::message::Failure>;

// The peer that owns the DAC.
struct Owner {
    helper_link::socket::PeerId peer;
    Time last_request;
    StreamState stream;  // a new owner's: Stopped, until a Start succeeds
};

// How long the loop waits between ticks, and the idle rules' times.
inline constexpr std::chrono::seconds tick_interval{1};
inline constexpr std::chrono::seconds idle_end{30};        // without an owner: the helper ends
inline constexpr std::chrono::seconds owner_silence{15};   // an owner this quiet loses its DAC
inline constexpr std::chrono::seconds sleep_window{60};    // no Start after a sleep notice
inline constexpr std::chrono::seconds held_grace{6};       // a replaced helper waits this long after a DAC

class Server {
public:
    // `now` is when the loop starts: it has been idle since then.
    Server(player::Player& player, run::Origin origin, Time now);

    // Handles events until the end: then releases the owner, logs "Done." and returns the
    // exit status, 0.
    int run(EventSource& events, Clock& clock);

private:
    friend void release(Server& server, Time t);

    enum class Next { Go, End };

    Next handle(Event& event, EventSource& events, Time now);
    Next tick(Time now);
    void answer(Request& request, EventSource& events, Time t);
    helper_link::message::Reply carry_out(const helper_link::message::Request& request, Time t,
                                          std::shared_ptr<helper_link::socket::Memory>& ring);
    helper_link::message::Reply start(const helper_link::message::Request::Start& start, Time t,
                                      std::shared_ptr<helper_link::socket::Memory>& ring);

    player::Player& player_;
    std::optional<Owner> owner_;
    Time idle_since_;
    std::optional<Time> asleep_until_;
    std::optional<Time> last_held_;
    run::Origin origin_;
    Time next_tick_;  // set when the loop starts
};

// Stops the stream, gives the DAC back, clears the mute wish, drops the owner; idle since t.
void release(Server& server, Time t);

// The helper's run: its own executable's identity, the other threads' event channel, the
// quit handler, the power thread, the listener on the service's socket of that domain,
// "Ready.", then the loop on a SocketSource. The exit status: 0 after the loop's end, 1 when
// the channel can't be made, the quit handler can't be installed or the listener can't be
// made (each logged).
int serve(std::string_view service, helper_link::socket::Domain domain, std::string_view requirement,
          std::unique_ptr<player::Player> player);

}  // namespace helper::server
