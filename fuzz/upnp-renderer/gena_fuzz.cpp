// SUBSCRIBE and UNSUBSCRIBE heads from a player through the router into real eventing:
// a table that already holds a subscription, whose SID the input names as "$SID" (so
// that renewals and removals of a real subscription are reached, not only 412s). Every
// head gets one of eventing's answers, a granted one carries a well-formed SID and a
// time-out within 60..1800 s, and a removal really removes.
#include <upnp_renderer/events.hpp>
#include <upnp_renderer/server.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <cstdlib>
#include <set>

#include "../../upnp-renderer/tests/support/scripted_backend.hpp"

using namespace upnp_renderer;
namespace beast_http = boost::beast::http;

namespace {

class NoBody final : public server::BodySource {
public:
    boost::asio::awaitable<std::expected<std::string, server::BodyError>> read() override { co_return std::string(); }
};

bool is_sid(std::string_view sid) {
    if (sid.size() != 37 || !sid.starts_with("uuid:")) return false;
    return sid.substr(5).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The subscribers' side stands in: this computer is 127.0.0.1 and every NOTIFY is taken.
events::Outside stand_in() {
    return {[] { return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("127.0.0.1")}; },
            [](const upnp_renderer::http::Target&, upnp_renderer::http::Request) -> boost::asio::awaitable<std::optional<unsigned>> {
                co_return 200;
            }};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::asio::io_context context;
    auto backend = std::make_shared<testing::ScriptedBackend>();
    auto subscriptions = std::make_shared<events::Subscriptions>(context.get_executor(), backend, stand_in());
    static const auto renderer = [] {
        auto r = std::make_shared<server::Renderer>();
        r->udn = "5a1f0c2e-0000-4000-8000-00000000beef";
        r->friendly_name = "Tessaline";
        return r;
    }();
    renderer->backend = backend;
    renderer->subscriptions = subscriptions;

    beast_http::fields first;
    first.set("CALLBACK", "<http://127.0.0.1:9/cb>");
    const auto made = subscriptions->on_subscribe(description::Service::AVTransport, first);
    const std::string sid(made["SID"]);
    if (!is_sid(sid)) std::abort();

    std::string text(reinterpret_cast<const char*>(data), size);
    for (auto at = text.find("$SID"); at != std::string::npos; at = text.find("$SID", at + sid.size())) {
        text.replace(at, 4, sid);
    }
    beast_http::request_parser<beast_http::empty_body> parser;
    parser.eager(false);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text), ec);
    if (ec || !parser.is_header_done()) {
        renderer->subscriptions.reset();
        return 0;
    }
    const auto& head = parser.get().base();
    NoBody body;
    std::optional<server::Response> response;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            server::Request request{head, std::nullopt, body};
            response = co_await server::handle(renderer, request);
        },
        boost::asio::detached);
    // Only the handler runs: the subscription tasks wait 50 ms before their first event.
    context.poll();
    static const std::set<unsigned> allowed{200, 403, 404, 405, 412, 503};
    if (!response || !allowed.contains(response->result_int())) std::abort();
    if (response->result_int() == 200 && head.method() == beast_http::verb::subscribe) {
        if (!is_sid((*response)["SID"])) std::abort();
        const std::string_view timeout = (*response)["TIMEOUT"];
        if (!timeout.starts_with("Second-")) std::abort();
        const auto seconds = std::stoul(std::string(timeout.substr(7)));
        if (seconds < 60 || seconds > 1800) std::abort();
    }
    if (response->result_int() == 200 && head.method() == beast_http::verb::unsubscribe &&
        subscriptions->lock().map.size() != 0) {
        std::abort();
    }
    renderer->subscriptions.reset();
    return 0;
}
