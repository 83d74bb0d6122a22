/*
 * Makes the run loop's event channel, whose two ends share one notice that is posted for each
 * event sent.
 */
#include "helper/server/event.hpp"

#include <cerrno>
#include <cstring>

namespace helper::server {

bool EventSender::send(Event event, std::stop_token stop) {
    if (!channel_.send(std::move(event), std::move(stop))) return false;
    // Posted after the event is in the channel, so that whoever the notice wakes can find it
    // there.
    sent_->post();
    return true;
}

std::expected<std::pair<EventSender, EventReceiver>, std::string> event_channel() {
    auto made = helper_link::socket::Notice::make();
    if (!made) return std::unexpected(std::string(std::strerror(errno)));
    auto sent = std::make_shared<const helper_link::socket::Notice>(std::move(made));
    auto [sender, receiver] = runtime::bounded::channel<Event>(event_capacity);
    return std::pair{EventSender(std::move(sender), sent), EventReceiver(std::move(receiver), sent)};
}

}  // namespace helper::server
