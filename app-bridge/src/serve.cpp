#include "app_bridge/app/serve.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <upnp_renderer/events.hpp>
#include <upnp_renderer/server.hpp>

namespace app_bridge::app {

namespace asio = boost::asio;
using app_core::session::Session;

namespace {

// Players find the renderer by SSDP wherever it is; someone who looks for it by hand
// learns here that it isn't at its usual port.
void say_other_port(std::uint16_t port) {
    if (port == upnp_renderer::server::first_port) return;
    std::fprintf(stderr, "tessaline: port %u is taken, so players find the renderer at port %u\n",
                 unsigned{upnp_renderer::server::first_port}, unsigned{port});
}

}  // namespace

Renderer upnp_renderer(Identity identity, Session session, asio::any_io_executor executor) {
    auto backend = std::make_shared<Session>(std::move(session));
    auto renderer = std::make_shared<upnp_renderer::server::Renderer>();
    renderer->udn = std::move(identity.device_id);
    renderer->friendly_name = std::move(identity.name);
    renderer->backend = backend;
    renderer->subscriptions = std::make_shared<upnp_renderer::events::Subscriptions>(std::move(executor), backend);
    return [renderer](runtime::watch::Sender<bool>& unheard, runtime::CancelToken token) {
        return upnp_renderer::server::serve(renderer, renderer->udn, renderer->friendly_name, unheard,
                                            std::move(token), say_other_port);
    };
}

std::string problem_text(std::error_code error) {
    // By the portable condition: the number behind "address in use" differs between systems.
    if (error == std::errc::address_in_use) return "other programs use all its network ports";
    return error.message();
}

asio::awaitable<void> serve(Renderer renderer, runtime::watch::Sender<bool> unheard,
                            runtime::watch::Sender<ServerProblem> problem, runtime::CancelToken token,
                            ServeTimes times) {
    using asio::experimental::awaitable_operators::operator||;
    const auto executor = co_await asio::this_coro::executor;
    // Shared with the timers' handlers, which may run after this task has moved on.
    const auto shown = std::make_shared<runtime::watch::Sender<ServerProblem>>(std::move(problem));
    asio::steady_timer pause(executor);
    while (!token.is_cancelled()) {
        // Once the run has lasted `settle`, the problem goes, even when there was none. The
        // handler runs on this task's strand; `armed` keeps one queued as the run ended
        // from clearing the text of the failure that ended it.
        auto armed = std::make_shared<bool>(true);
        asio::steady_timer settle(executor, times.settle);
        settle.async_wait([armed, shown](const boost::system::error_code& failed) {
            if (!failed && *armed) shown->send(std::nullopt);
        });
        const auto ended = co_await renderer(unheard, token);
        *armed = false;
        settle.cancel();
        if (!ended) co_return;
        shown->send(problem_text(ended));

        pause.expires_after(times.retry);
        co_await (pause.async_wait(asio::as_tuple(asio::use_awaitable)) || token.cancelled());
    }
}

}  // namespace app_bridge::app
