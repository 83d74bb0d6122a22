#include "helper/server/source.hpp"

#include <utility>

namespace helper::server {

std::expected<Event, runtime::WaitError> SocketSource::next(Time due) {
    for (;;) {
        if (sent_waiting_) {
            // A deadline that has passed: takes what waits without waiting.
            if (auto event = sent_.receive(Time{})) return event;
            sent_waiting_ = false;
        }
        auto event = peers_.next(due, sent_.sent());
        if (event) return std::visit([](auto& taken) { return Event(std::move(taken)); }, *event);
        switch (event.error()) {
            case helper_link::socket::Woken::Due: return std::unexpected(runtime::WaitError::timed_out);
            case helper_link::socket::Woken::Other:
                sent_.clear_sent();
                sent_waiting_ = true;
                break;
        }
    }
}

void SocketSource::answer(Request& request, const helper_link::message::Reply& reply,
                          const std::shared_ptr<helper_link::socket::Memory>& ring) {
    request.responder.send(reply, ring);  // a peer that can't take it has lost its connection
}

}  // namespace helper::server
