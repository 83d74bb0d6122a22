// Requests from a player (method, target, headers, body) through the router and
// SOAP control, with a scripted session: every request gets one of the answers
// the router may give, and nothing else happens to the process.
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
namespace http = boost::beast::http;

namespace {

class Body final : public server::BodySource {
public:
    explicit Body(std::string text) : text_(std::move(text)) {}
    boost::asio::awaitable<std::expected<std::string, server::BodyError>> read() override {
        co_return text_;
    }

private:
    std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    boost::beast::error_code ec;
    const auto used = parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;
    Body body(std::string(reinterpret_cast<const char*>(data) + used, size - used));

    static const auto renderer = [] {
        auto r = std::make_shared<server::Renderer>();
        r->udn = "5a1f0c2e-0000-4000-8000-00000000beef";
        r->friendly_name = "Tessaline";
        return r;
    }();
    // A fresh session each time, so that no input depends on the ones before it.
    renderer->backend = std::make_shared<testing::ScriptedBackend>();

    boost::asio::io_context context;
    std::optional<server::Response> response;
    const auto& head = parser.get().base();
    std::optional<std::uint64_t> length;
    if (const auto announced = parser.content_length()) length = *announced;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            server::Request request{head, length, body};
            response = co_await server::handle(renderer, request);
        },
        boost::asio::detached);
    context.run();
    static const std::set<unsigned> allowed{200, 403, 404, 405, 408, 412, 413, 500, 503};
    if (!response || !allowed.contains(response->result_int())) std::abort();
    if (response->find(http::field::server) != response->end()) std::abort();
    return 0;
}
