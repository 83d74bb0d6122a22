#pragma once

// The fetch of a track stream from the player, for the playback session's track source.

#include "upnp_renderer/http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace upnp_renderer::download {

// The track URL is not plain http to a literal address of this computer.
struct NotThisComputer {
    friend bool operator==(NotThisComputer, NotThisComputer) = default;
};
// The player answered with a status other than 200.
struct Status {
    std::uint16_t code = 0;
    friend bool operator==(Status, Status) = default;
};
// Connecting, sending or reading failed, or the body ended in error.
struct BrokeOff {
    friend bool operator==(BrokeOff, BrokeOff) = default;
};

using DownloadError = std::variant<NotThisComputer, Status, BrokeOff>;

// "the address isn't on this computer", "the player answered 404", "the player's stream broke off".
std::string text(const DownloadError& error);

// A track whose head was read: its content type when it is plain text, and its body.
struct Fetched {
    std::optional<std::string> content_type;
    http::Response body;
};

enum class Chunk {
    Data,  // bytes were appended (possibly none)
    End,
};

// GETs the track URL. Any address that is not this computer's is refused before anything
// goes on the network.
boost::asio::awaitable<std::expected<Fetched, DownloadError>> fetch(std::string_view url);

// Appends the next piece of the body to `out`; End at the end of the stream.
boost::asio::awaitable<std::expected<Chunk, DownloadError>> next_chunk(http::Response& body,
                                                                        std::vector<std::uint8_t>& out);

}  // namespace upnp_renderer::download
