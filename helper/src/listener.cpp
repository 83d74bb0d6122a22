#include "helper/listener.hpp"

#include <stop_token>
#include <utility>
#include <vector>

namespace helper::listener {

using helper_link::socket::Domain;
using helper_link::socket::Events;
using helper_link::socket::LinkError;
using helper_link::socket::PeerId;
using helper_link::socket::Responder;

// Turns what the link's listener hands over into events. An offer is taken only when the
// channel has room at once; a send waits while it is full, and the listener's end stops that
// wait, so that it never waits for a run loop that is itself ending the listener.
struct Listener::Sink : Events {
    explicit Sink(server::EventSender events) : events(std::move(events)) {}

    bool request(std::vector<std::uint8_t> bytes, Responder responder, PeerId peer) override {
        return events.send(server::Request{std::move(bytes), std::move(responder), peer}, ending.get_token());
    }
    void gone(PeerId peer) override { events.send(server::Gone{peer}, ending.get_token()); }
    bool offer(std::vector<std::uint8_t>& bytes, Responder& responder, PeerId peer) override {
        return events.try_send_made(
            [&] { return server::Event{server::Request{std::move(bytes), std::move(responder), peer}}; });
    }

    server::EventSender events;
    std::stop_source ending;
};

Listener::~Listener() {
    if (sink_) sink_->ending.request_stop();
}

std::expected<Listener, LinkError> listen(std::string_view service, Domain domain, std::string_view requirement,
                                          server::EventSender events) {
    auto sink = std::make_shared<Listener::Sink>(std::move(events));
    auto link = helper_link::socket::Listener::listen(service, domain, requirement, sink);
    if (!link) return std::unexpected(link.error());
    return Listener(std::move(sink), std::move(*link));
}

}  // namespace helper::listener
