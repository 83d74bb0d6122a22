/*
 * Fetches a URL on this computer in two stages: `fetch` sends the request and judges the
 * response's head, then `next_chunk` is called repeatedly to read the body. Failures are narrowed
 * to three kinds, which `text` turns into messages.
 */
#include "upnp_renderer/download.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace upnp_renderer::download {

namespace asio = boost::asio;

namespace {

// One overload per kind of error; `std::visit` does not compile if a kind lacks one.
struct Text {
    std::string operator()(NotThisComputer) const {
        return std::string(http::text(http::RequestError::NotThisComputer));
    }
    std::string operator()(Status status) const {
        return "the player answered " + std::to_string(status.code);
    }
    std::string operator()(BrokeOff) const { return "the player's stream broke off"; }
};

// The content type only as plain text: tabs and printable ASCII.
std::optional<std::string> plain_text(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const bool plain = std::all_of(value->begin(), value->end(), [](char c) {
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    if (!plain) return std::nullopt;
    return std::string(*value);
}

}  // namespace

std::string text(const DownloadError& error) { return std::visit(Text{}, error); }

asio::awaitable<std::expected<Fetched, DownloadError>> fetch(std::string_view url) {
    // With this off, a cancelled wait comes back as an error and ends as `BrokeOff` instead of an
    // exception.
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto target = http::Target::parse(url);
    if (!target) co_return std::unexpected(NotThisComputer{});
    http::Request get{"GET", {{"User-Agent", "Tessaline/1.0 UPnP/1.0"}}, {}};
    auto response = co_await http::request(*target, std::move(get));
    if (!response) {
        if (response.error() == http::RequestError::NotThisComputer) co_return std::unexpected(NotThisComputer{});
        co_return std::unexpected(BrokeOff{});
    }
    const unsigned status = response->status();
    // Redirects are not followed: a 302 is reported as "the player answered 302".
    if (status != 200) co_return std::unexpected(Status{static_cast<std::uint16_t>(std::min(status, 65535u))});
    // Copied out before the response is moved, since the header is only a view into it.
    auto content_type = plain_text(response->header("Content-Type"));
    co_return Fetched{std::move(content_type), std::move(*response)};
}

asio::awaitable<std::expected<Chunk, DownloadError>> next_chunk(http::Response& body,
                                                                std::vector<std::uint8_t>& out) {
    co_await asio::this_coro::throw_if_cancelled(false);
    // Appends to `out`, leaving earlier bytes in place; at the end of the body nothing is added.
    const auto piece = co_await body.read(out);
    if (!piece) co_return std::unexpected(BrokeOff{});
    co_return *piece == http::Piece::End ? Chunk::End : Chunk::Data;
}

}  // namespace upnp_renderer::download
