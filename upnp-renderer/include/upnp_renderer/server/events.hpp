#pragma once

#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <upnp_renderer/description.hpp>

namespace upnp_renderer::server {

// What the router needs of eventing: SUBSCRIBE on a service's event path and
// the removal of a subscription by its SID for UNSUBSCRIBE.
class Events {
public:
    virtual ~Events() = default;

    // The whole answer to a SUBSCRIBE (new or renewal).
    virtual boost::beast::http::response<boost::beast::http::string_body> on_subscribe(
        description::Service service, const boost::beast::http::fields& headers) = 0;

    // Removes the subscription with exactly this SID, whatever service it was
    // made for; false when there is none.
    virtual bool remove(std::string_view sid) = 0;
};

}  // namespace upnp_renderer::server
