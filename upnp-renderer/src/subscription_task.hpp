#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <runtime/cancel.hpp>
#include <upnp_renderer/events.hpp>

namespace upnp_renderer::events {

// A subscription's task until it ends: cancelled through `token`, expired, or
// its notifications given up. Leaving the table is its spawner's part.
boost::asio::awaitable<void> run_subscription(std::shared_ptr<Subscriptions> subscriptions,
                                              description::Service service,
                                              std::shared_ptr<transport::Backend> backend, std::string sid,
                                              http::Target callback, runtime::CancelToken token);

}  // namespace upnp_renderer::events
