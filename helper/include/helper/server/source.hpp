#pragma once
// The run loop's events as the helper runs them: its peers' messages and ends, read from
// their connections on the run loop's own thread, and the events that the power thread and
// the quit handler send. One poll waits for all of them, so that a request wakes that thread
// alone; a sent event goes before the peers' next one.

#include <expected>
#include <memory>

#include "helper/server/event.hpp"
#include "helper/server/server.hpp"
#include "helper_link/socket/listener.hpp"

namespace helper::server {

class SocketSource final : public EventSource {
public:
    SocketSource(helper_link::socket::Listener peers, EventReceiver sent)
        : peers_(std::move(peers)), sent_(std::move(sent)) {}

    // Never closed: the peers may always send more.
    std::expected<Event, runtime::WaitError> next(Time due) override;
    void answer(Request& request, const helper_link::message::Reply& reply,
                const std::shared_ptr<helper_link::socket::Memory>& ring) override;

private:
    helper_link::socket::Listener peers_;
    // Last, so that it goes first: nothing waits to send into the channel any more.
    EventReceiver sent_;
    bool sent_waiting_ = false;  // the eventfd was readable, and the channel not yet emptied since
};

}  // namespace helper::server
