#pragma once

// The app task: keeps the UPnP renderer running for as long as the core runs. A renderer
// that fails is started again 5 s later; meanwhile the server problem text says why it
// can't run, until a restarted renderer has run for 1 s. It never ends on a failure,
// only on cancellation, and must run on a strand, as the renderer does.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <app_core/session.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <runtime/cancel.hpp>
#include <runtime/watch.hpp>

namespace app_bridge::app {

// The product's name and the device identifier players know the renderer by.
struct Identity {
    std::string name;
    std::string device_id;  // a UUID, without "uuid:"
};

// Why the renderer can't run, while it can't.
using ServerProblem = std::optional<std::string>;

// One run of the renderer: completes without error once the token is cancelled, or with
// the failure that ended it. The unheard flag's sender outlives the run.
using Renderer =
    std::function<boost::asio::awaitable<std::error_code>(runtime::watch::Sender<bool>& unheard, runtime::CancelToken)>;

// The renderer players reach: the UPnP server with SSDP over the session, and the GENA
// subscriptions, made once so that they outlive a restart of the server.
Renderer upnp_renderer(Identity identity, app_core::session::Session session, boost::asio::any_io_executor executor);

// "other programs use all its network ports" when every port is in use, else the
// error's own text.
std::string problem_text(std::error_code error);

struct ServeTimes {
    std::chrono::milliseconds settle{1000};  // a renderer that ran this long clears the problem
    std::chrono::milliseconds retry{5000};   // from a failure to the restart
};

boost::asio::awaitable<void> serve(Renderer renderer, runtime::watch::Sender<bool> unheard,
                                   runtime::watch::Sender<ServerProblem> problem, runtime::CancelToken token,
                                   ServeTimes times = {});

}  // namespace app_bridge::app
