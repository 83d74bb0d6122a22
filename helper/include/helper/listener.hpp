#pragma once
// The helper's door to the app: the socket of the service, where each
// connection is checked against the peer requirement before anything of it is read. Each
// accepted connection gets the next PeerId; each of its messages becomes a Request event on
// the run loop's channel, and its end one Gone event. Accepting and checking never wait
// for the run loop; requests wait while its channel is full.

#include <expected>
#include <memory>
#include <string_view>

#include "helper/server/event.hpp"
#include "helper_link/socket/listener.hpp"
#include "helper_link/socket/path.hpp"

namespace helper::listener {

class Listener {
public:
    Listener(Listener&&) noexcept = default;
    Listener& operator=(Listener&&) = delete;
    // Closes every connection; requests still waiting for room in the channel are dropped.
    ~Listener();

    struct Sink;

private:
    friend std::expected<Listener, helper_link::socket::LinkError> listen(std::string_view, helper_link::socket::Domain,
                                                                        std::string_view, server::EventSender,
                                                                        helper_link::socket::PeerBounds);
    Listener(std::shared_ptr<Sink> sink, helper_link::socket::Listener link)
        : sink_(std::move(sink)), link_(std::move(link)) {}

    std::shared_ptr<Sink> sink_;
    helper_link::socket::Listener link_;
};

// Listens on the service's socket of that domain (the one systemd passed, or its own) and
// sends the events of its peers into `events`. In the system's domain the users with an
// active local session, as logind says, may use it too (besides root and the members of
// the socket's group). Each refused peer is logged once with its reason, a few lines a
// minute at most.
std::expected<Listener, helper_link::socket::LinkError> listen(std::string_view service,
                                                            helper_link::socket::Domain domain,
                                                            std::string_view requirement, server::EventSender events,
                                                            helper_link::socket::PeerBounds bounds = {});

}  // namespace helper::listener
