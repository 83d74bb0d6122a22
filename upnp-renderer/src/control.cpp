/*
 * Answers one SOAP control request in stages, each of which can end it early: head checks, body,
 * parsing, action and instance checks, command, reply. Trouble with the head or with reading the
 * body becomes a plain HTTP status; from parsing onwards a refusal is a SOAP fault sent with
 * status 500. The backend's status is read once to judge the action and again for the answer.
 */
#include <upnp_renderer/server.hpp>

#include <upnp_renderer/soap/envelope.hpp>
#include <upnp_renderer/soap/parse.hpp>
#include <upnp_renderer/transport/command.hpp>
#include <upnp_renderer/transport/value.hpp>

namespace upnp_renderer::server {

namespace {

Response fault(const transport::ActionError& error) {
    return xml(http::status::internal_server_error, soap::fault(error.code, error.text));
}

transport::Status status_copy(const transport::Backend& backend) { return backend.status().peek(); }

}  // namespace

boost::asio::awaitable<Response> control(std::shared_ptr<Renderer> renderer, description::Service service,
                                         Request& request) {
    if (!header(request.head, "SOAPACTION")) co_return empty(http::status::forbidden);
    // Refuses by the announced length before reading; exactly 1048576 bytes still pass. A chunked
    // body announces none, so its limit shows up as TooLarge from the read.
    if (request.content_length && *request.content_length > soap::max_body) {
        co_return empty(http::status::payload_too_large);
    }
    const auto body = co_await request.body.read();
    if (!body) {
        co_return empty(body.error() == BodyError::TimedOut ? http::status::request_timeout
                                                            : http::status::payload_too_large);
    }

    const auto action = soap::parse_action(
        std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()));
    if (!action) co_return fault({402, std::string(soap::text(action.error()))});
    // Looked up before InstanceID, so an unknown action gets 401 even when that argument is
    // missing too.
    const auto outputs = description::outputs(service, action->name);
    if (!outputs) co_return fault({401, "Invalid Action"});
    if (service != description::Service::ConnectionManager) {
        const auto instance = action->get("InstanceID");
        if (!instance) co_return fault(transport::bad_args());
        // Compared as text after trimming: " 0 " is accepted, "00" gets 718.
        if (soap::trim(*instance) != "0") co_return fault({718, "Invalid InstanceID"});
    }

    auto& backend = *renderer->backend;
    const auto command = transport::command(*action, status_copy(backend));
    if (!command) co_return fault(command.error());
    // The outer layer held an error or success; the inner optional is empty when there is nothing
    // for the session to do.
    if (*command) {
        const auto done = co_await backend.act(std::move(**command));
        if (!done) co_return fault(done.error());
    }

    // Copied only after act has completed, so the values show the command's effect, and all come
    // from this one copy.
    const auto after = status_copy(backend);
    std::vector<std::pair<std::string_view, std::string>> values;
    values.reserve(outputs->size());
    for (const auto name : *outputs) values.emplace_back(name, transport::value(name, after, backend));
    co_return xml(http::status::ok, soap::response(service, action->name, values));
}

}  // namespace upnp_renderer::server
