// The track source's fetcher for the app: the player's HTTP server through the renderer's
// track download.
#include <upnp_renderer/download.hpp>

#include "app_core/source.hpp"

namespace app_core::source {

namespace {

namespace download = upnp_renderer::download;

class HttpBody final : public Body {
public:
    explicit HttpBody(upnp_renderer::http::Response response) : response_(std::move(response)) {}

    boost::asio::awaitable<std::expected<Chunk, std::string>> next(std::vector<std::uint8_t>& out) override {
        auto chunk = co_await download::next_chunk(response_, out);
        if (!chunk) co_return std::unexpected(download::text(chunk.error()));
        // The normal end is a value, not an error, so callers can tell it from a broken stream.
        co_return *chunk == download::Chunk::End ? Chunk::End : Chunk::Data;
    }

private:
    upnp_renderer::http::Response response_;
};

class HttpFetcher final : public Fetcher {
public:
    // Taken by value, uri lives in the coroutine frame while the download is suspended.
    boost::asio::awaitable<std::expected<Fetched, std::string>> fetch(std::string uri) override {
        auto fetched = co_await download::fetch(uri);
        if (!fetched) co_return std::unexpected(download::text(fetched.error()));
        // The response moves into HttpBody, which outlives this coroutine and is read chunk by
        // chunk.
        co_return Fetched{std::move(fetched->content_type), std::make_unique<HttpBody>(std::move(fetched->body))};
    }
};

}  // namespace

// The fetcher has no members, so sources sharing one share no state through it.
std::shared_ptr<Fetcher> http_fetcher() { return std::make_shared<HttpFetcher>(); }

}  // namespace app_core::source
