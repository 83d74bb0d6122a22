#include "helper/server/event.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace helper::server {

bool EventSender::send(Event event, std::stop_token stop) {
    if (!channel_.send(std::move(event), std::move(stop))) return false;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(sent_->get(), &one, sizeof one);
    return true;
}

void EventReceiver::clear_sent() const {
    std::uint64_t count;
    [[maybe_unused]] auto read = ::read(sent_->get(), &count, sizeof count);
}

std::expected<std::pair<EventSender, EventReceiver>, std::string> event_channel() {
    helper_link::socket::Fd made(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!made) return std::unexpected(std::string(std::strerror(errno)));
    auto sent = std::make_shared<const helper_link::socket::Fd>(std::move(made));
    auto [sender, receiver] = runtime::bounded::channel<Event>(event_capacity);
    return std::pair{EventSender(std::move(sender), sent), EventReceiver(std::move(receiver), sent)};
}

}  // namespace helper::server
