#pragma once

// The SSDP task: announces the device and its services on every own IPv4
// address with a multicast time-to-live of 0 (so nothing leaves this computer),
// answers searches that come from this computer, says goodbye when its token is
// cancelled, and publishes whether its own announcements were heard back.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <runtime/cancel.hpp>
#include <runtime/watch.hpp>

namespace upnp_renderer::ssdp {

// The unheard flag, made by its reader: true while the last alive burst went out
// on an interface that is not loopback but was not heard back within 2 s. Its
// readers are woken only when it changes.
inline std::pair<runtime::watch::Sender<bool>, runtime::watch::Receiver<bool>> unheard() {
    return runtime::watch::channel(false, runtime::watch::on_change);
}

// The SERVER value naming the running system and its release, as uname(2) tells them.
std::string this_system_server();

// Sends one NOTIFY per target from every own IPv4 address; true when a message
// went out from an address outside 127.0.0.0/8.
bool announce(std::string_view sub_type, std::string_view udn, std::uint16_t http_port, std::string_view server);

// Runs until the token is cancelled (then says goodbye and completes without
// error), or completes with the error that kept the listening socket from being
// set up. Dropped by Asio cancellation instead, it ends without a goodbye.
boost::asio::awaitable<std::error_code> run(std::string udn, std::uint16_t http_port,
                                            runtime::watch::Sender<bool>& unheard, runtime::CancelToken token);

}  // namespace upnp_renderer::ssdp
