#include <string>
#include <utility>

#include "helper/listener.hpp"
#include "helper/server/server.hpp"
#include "helper/server/source.hpp"
#include "helper/system/log.hpp"
#include "helper/system/power.hpp"
#include "helper/system/quit.hpp"

namespace helper::server {

int serve(std::string_view service, helper_link::socket::Domain domain, std::string_view requirement,
          std::unique_ptr<player::Player> player) {
    auto origin = run::Origin::of(run::executable_path());
    auto channel = event_channel();
    if (!channel) {
        system::log("can't make the run loop's event channel: " + channel.error());
        return 1;
    }
    auto& [sender, receiver] = *channel;
    if (auto installed = system::install_quit_handler(sender); !installed) {
        system::log("can't watch for the request to quit: " + installed.error());
        return 1;
    }
    auto power = system::PowerWatcher::start(sender, sender);
    SteadyClock clock;
    Server server(*player, std::move(origin), clock.now());
    auto listener = listener::listen(service, domain, requirement);
    if (!listener) {
        system::log("can't listen: " + std::string(helper_link::socket::text(listener.error())));
        return 1;
    }
    system::log("Ready.");
    // After the loop the source goes first: the channel's end, so that nothing waits to send
    // into it any more, then the listener with every connection; then the power thread, and
    // last the player with its DAC.
    SocketSource events(std::move(*listener), std::move(receiver));
    return server.run(events, clock);
}

}  // namespace helper::server
