#pragma once

// A track source: one task per track fetches the track from the player and decodes it as
// it arrives, handing the session the stream's format, then the audio in quarter-second
// pieces of the normalised sample stream, then how the stream ended. The session polls
// it from its tick and never waits on it; a full channel holds the task (and so the
// player's sending) back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <dsd_codec/decode.hpp>
#include <runtime/cancel.hpp>
#include <upnp_renderer/transport.hpp>

namespace app_core::source {

using upnp_renderer::transport::ActionError;
using upnp_renderer::transport::Duration;
using upnp_renderer::transport::Track;

// The stream's format and its length in units of the normalised stream (8-byte PCM
// frames, 2-byte DSD pairs), as the decoder reports them.
using Info = dsd_codec::decode::Info;

using Result = std::expected<void, ActionError>;

struct Audio {
    std::vector<std::uint8_t> bytes;
};
struct End {
    Result result;
};

// What the task sends: Info before any Audio, exactly one End, always last.
using Piece = std::variant<Info, Audio, End>;

inline constexpr std::size_t piece_capacity = 32;

// Where a track comes from: the player's HTTP server in the app, scripted bodies in tests.
class Body {
public:
    enum class Chunk { Data, End };
    virtual ~Body() = default;
    // Appends the next piece of the body to `out` (possibly nothing); the error is the
    // text to show ("the player's stream broke off").
    virtual boost::asio::awaitable<std::expected<Chunk, std::string>> next(std::vector<std::uint8_t>& out) = 0;
};

struct Fetched {
    std::optional<std::string> content_type;
    std::unique_ptr<Body> body;
};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The response head of the track's URL; the error is the text to show.
    virtual boost::asio::awaitable<std::expected<Fetched, std::string>> fetch(std::string uri) = 0;
};


// The player's HTTP server, through the renderer's track download.
std::shared_ptr<Fetcher> http_fetcher();

// How long the task waits for the response and for each chunk.
inline constexpr std::chrono::milliseconds default_stall{20'000};

// What the task and the session share: the pieces and whether the task has gone (so a
// task that died without its End doesn't leave the session waiting).
// The buffers of pieces the session is done with, for the sources to decode into again:
// a session then reuses as many buffers as it has in flight, from one piece and one track
// to the next, instead of allocating (and faulting in) a new one for every quarter second.
class Spares {
public:
    // Kept for reuse, up to as many as can be in flight: a channel's pieces, the one being
    // decoded into and the one being packed.
    void give_back(std::vector<std::uint8_t> buffer);
    // A kept buffer, its bytes those of its last use, to be written over; a new one when
    // none is kept.
    std::vector<std::uint8_t> take();
    // Lets go of every kept buffer.
    void clear();

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> kept_;
};

struct Channel {
    explicit Channel(boost::asio::any_io_executor executor, std::shared_ptr<Spares> spares = std::make_shared<Spares>())
        : pieces(std::move(executor), piece_capacity), spares(std::move(spares)) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Piece)> pieces;
    std::atomic<bool> gone{false};
    std::shared_ptr<Spares> spares;
};

// "the player's stream broke off": the end of a source whose task went without its End.
ActionError broke_off();

// A decoder error met at the end of the body: 716 with the error's text.
ActionError end_error(const dsd_codec::decode::DecodeError& error);

class Source {
public:
    // Starts the task on `executor` (a strand is made for it) and returns at once.
    static Source start(boost::asio::any_io_executor executor, std::shared_ptr<Fetcher> fetcher, Track track,
                        Duration offset, std::chrono::milliseconds stall = default_stall,
                        std::shared_ptr<Spares> spares = std::make_shared<Spares>());

    // A source without a task, fed through `channel` (tests, and anything that decodes
    // on its own).
    Source(Track track, Duration offset, std::shared_ptr<Channel> channel,
           std::optional<runtime::CancelGuard> task = std::nullopt);

    Source(Source&&) noexcept = default;
    Source& operator=(Source&&) noexcept;
    ~Source();

    // At most one waiting piece: Audio is returned; Info and End are stored.
    std::optional<std::vector<std::uint8_t>> take();
    // The info, taking one piece first while it is unknown and the stream hasn't ended.
    const std::optional<Info>& poll_info();
    // Hands the buffer of a taken piece back once its bytes have been used.
    void give_back(std::vector<std::uint8_t> buffer);

    const std::optional<Info>& info() const { return info_; }
    const Track& track() const { return track_; }
    // None while not ended.
    const std::optional<Result>& end() const { return end_; }
    const Duration& offset() const { return offset_; }

private:
    void close();

    std::optional<Info> info_;
    Track track_;
    std::optional<Result> end_;
    Duration offset_;
    std::shared_ptr<Channel> pieces_;
    std::optional<runtime::CancelGuard> task_;
};

// The normalised bytes of `offset` in a stream of `format`: frames per second (the rate
// for PCM, rate / 8 for DSD) times the offset, times the frame size, saturating.
std::uint64_t skip_bytes(const dsd_codec::Format& format, const Duration& offset);

// A quarter of a second of the normalised stream, at least 8 bytes.
std::size_t piece_size(const dsd_codec::Format& format);

// The task itself, for callers that run it on a strand of their own.
boost::asio::awaitable<void> run(std::shared_ptr<Fetcher> fetcher, std::string uri, Duration offset,
                                 std::shared_ptr<Channel> channel, runtime::CancelToken cancel,
                                 std::chrono::milliseconds stall);

}  // namespace app_core::source
