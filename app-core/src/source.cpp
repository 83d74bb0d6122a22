#include "app_core/source.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <util/overloaded.hpp>

namespace app_core::source {

namespace asio = boost::asio;
using dsd_codec::decode::Container;
using dsd_codec::decode::Decoder;

namespace {

constexpr std::uint64_t nanos_per_second = 1'000'000'000;

ActionError stopped_sending() { return {716, "the player stopped sending audio"}; }

// The stall limit and the cancellation of one source task, without a race for every
// read: a wait for the player marks itself with its deadline, one timer for the whole task
// looks at the mark, and the timer or the task's token cancels whatever the task waits
// for. All of it runs on the task's strand.
class Guard : public std::enable_shared_from_this<Guard> {
public:
    Guard(const asio::any_io_executor& strand, std::chrono::milliseconds stall) : timer_(strand), stall_(stall) {}

    // The slot the task's waits are cancelled through.
    asio::cancellation_slot slot() { return task_.slot(); }

    void start(const runtime::CancelToken& cancel) {
        deadline_ = Clock::now() + stall_;
        watch();
        cancel.cancelled(asio::bind_cancellation_slot(
            token_wait_.slot(),
            asio::bind_executor(timer_.get_executor(),
                                [self = shared_from_this()](std::expected<void, runtime::WaitError> woken) {
                                    if (!woken || self->stopped_) return;
                                    self->cancelled_ = true;
                                    self->task_.emit(asio::cancellation_type::terminal);
                                })));
    }

    void stop() {
        stopped_ = true;
        timer_.cancel();
        token_wait_.emit(asio::cancellation_type::terminal);
    }

    // A wait for the player begins: it has the stall limit from now on.
    void waiting() {
        deadline_ = Clock::now() + stall_;
        waiting_ = true;
    }
    void done() { waiting_ = false; }

    bool stalled() const { return stalled_; }
    bool cancelled() const { return cancelled_; }

private:
    using Clock = std::chrono::steady_clock;

    void watch() {
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec || self->stopped_) return;
            const auto now = Clock::now();
            if (self->waiting_ && now >= self->deadline_) {
                self->stalled_ = true;
                self->task_.emit(asio::cancellation_type::terminal);
                return;
            }
            // Waiting for the session, or for a read that began later: look again then.
            if (self->deadline_ <= now) self->deadline_ = now + self->stall_;
            self->watch();
        });
    }

    asio::steady_timer timer_;
    std::chrono::milliseconds stall_;
    Clock::time_point deadline_;
    asio::cancellation_signal task_;
    asio::cancellation_signal token_wait_;
    bool waiting_ = false;
    bool stalled_ = false;
    bool cancelled_ = false;
    bool stopped_ = false;
};

// A wait's outcome under the stall limit: none when the task was cancelled, else the
// outcome, its failure text given code 716.
template <class T>
using Stalled = std::optional<std::expected<T, ActionError>>;

// One wait for the player under the guard's stall limit.
template <class T>
asio::awaitable<Stalled<T>> from_player(Guard& guard, asio::awaitable<std::expected<T, std::string>> op) {
    guard.waiting();
    std::optional<std::expected<T, std::string>> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await std::move(op);
    } catch (...) {
        failure = std::current_exception();
    }
    guard.done();
    if (guard.cancelled()) co_return std::nullopt;
    if (guard.stalled()) {
        // The stream ends with its failure: what the decoder holds and the End still go out.
        co_await asio::this_coro::reset_cancellation_state();
        co_return std::unexpected(stopped_sending());
    }
    if (failure) std::rethrow_exception(failure);
    if (!*outcome) co_return std::unexpected(ActionError{716, std::move(outcome->error())});
    co_return std::move(**outcome);
}

// The container from the first bytes of a stream that no content type named.
std::optional<Container> guess(std::span<const std::uint8_t> head) {
    auto is = [&](std::size_t at, std::string_view tag) {
        return head.size() >= at + 4 && std::equal(tag.begin(), tag.end(), head.begin() + at);
    };
    if (head.size() < 4) return std::nullopt;
    if (is(0, "DSD ")) return Container::dsf();
    if (is(0, "FRM8")) return Container::dff();
    if (head.size() >= 12 && is(8, "WAVE") && (is(0, "RIFF") || is(0, "RF64"))) return Container::wav();
    return std::nullopt;
}

// The task's decoded bytes on their way into pieces: the start offset is dropped here,
// whole pieces go out, and the end is padded to whole frames. The decoder writes into a
// buffer kept at its size (a spare comes back at the size of the piece it was), so that
// its room is written once instead of zeroed by the growth first.
class Delivery {
public:
    Delivery(Channel& channel, Duration offset) : channel_(channel), offset_(offset) {}

    dsd_codec::Output out() { return {out_, filled_}; }
    bool knows_format() const { return info_.has_value(); }

    // False once the session is gone.
    asio::awaitable<bool> deliver(const Decoder& decoder) {
        if (!info_) {
            info_ = decoder.info();
            if (!info_) co_return true;
            skip_ = skip_bytes(info_->format, offset_);
            piece_ = piece_size(info_->format);
            Piece info = *info_;
            if (!co_await send(std::move(info))) co_return false;
        }
        const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, filled_));
        drop_front(drop);
        skip_ -= drop;
        while (filled_ >= piece_) {
            // The buffer itself becomes the piece; only the few bytes past it move. Named:
            // g++ 12 mishandles temporaries inside a co_await expression.
            Piece audio = Audio{split_off()};
            if (!co_await send(std::move(audio))) co_return false;
            sent_ += piece_;
        }
        co_return true;
    }

    // The last, shorter piece: what waits, padded so that all sent bytes make whole frames.
    asio::awaitable<bool> last() {
        if (!info_) co_return true;
        const bool pcm = info_->format.pcm;
        const std::uint64_t frame = pcm ? dsd_codec::normalised_pcm_frame : dsd_codec::normalised_dsd_pair;
        const auto total = sent_ + filled_;
        out_.resize(filled_);
        out_.resize(filled_ + static_cast<std::size_t>((frame - total % frame) % frame), pcm ? dsd_codec::pcm_silence : dsd_codec::dsd_silence);
        filled_ = out_.size();
        if (out_.empty()) co_return true;
        Piece audio = Audio{std::exchange(out_, {})};
        co_return co_await send(std::move(audio));
    }

    // The first piece-size bytes as a buffer of their own; the rest stays, in a buffer with
    // room for the next piece, so that decoding into it doesn't reallocate. Every buffer
    // gets the same room, so that a kept one always has enough: one that had to grow would
    // be new memory each time, its pages faulted in afresh as the decoder fills them.
    std::vector<std::uint8_t> split_off() {
        std::vector<std::uint8_t> rest = channel_.spares->take();
        rest.reserve(piece_ + slack);
        const auto past = out_.begin() + static_cast<std::ptrdiff_t>(piece_);
        const auto left = filled_ - piece_;
        if (rest.size() < left) rest.resize(left);
        std::copy(past, past + static_cast<std::ptrdiff_t>(left), rest.begin());
        filled_ = left;
        out_.resize(piece_);
        return std::exchange(out_, std::move(rest));
    }

    // Drops `count` bytes from the front of what was decoded.
    void drop_front(std::size_t count) {
        if (count == 0) return;
        const auto from = out_.begin() + static_cast<std::ptrdiff_t>(count);
        std::copy(from, out_.begin() + static_cast<std::ptrdiff_t>(filled_), out_.begin());
        filled_ -= count;
    }

    asio::awaitable<bool> send(Piece piece) {
        auto [failed] = co_await channel_.pieces.async_send(boost::system::error_code{}, std::move(piece),
                                                            asio::as_tuple(asio::use_awaitable));
        co_return !failed;
    }

private:
    Channel& channel_;
    Duration offset_;
    std::optional<Info> info_;
    std::vector<std::uint8_t> out_;  // the decoded bytes are its first filled_; past them, room
    std::size_t filled_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t skip_ = 0;
    std::size_t piece_ = 8;
    // Room beyond a piece for the rest of the chunk that filled the last one and what the
    // next chunk decodes to past the piece: each at most what one chunk decodes to (128 KiB
    // for 16-bit PCM).
    static constexpr std::size_t slack = 256 << 10;
};

// Marks the channel when the task goes, however it goes.
struct GoneMark {
    std::shared_ptr<Channel> channel;
    ~GoneMark() { channel->gone.store(true, std::memory_order_release); }
};

// Everything after the fetch; returns none when the session went away meanwhile.
asio::awaitable<std::optional<Result>> read_body(Body& body, std::optional<std::string> content_type,
                                                 Delivery& delivery, Guard& guard) {
    std::vector<std::uint8_t> chunk;
    // One chunk under its own stall limit.
    auto read_chunk = [&] {
        chunk.clear();
        return from_player(guard, body.next(chunk));
    };

    std::optional<Container> container;
    if (content_type) container = Container::from_mime(*content_type);
    std::vector<std::uint8_t> head;
    if (!container) {
        while (head.size() < 12) {
            auto got = co_await read_chunk();
            if (!got) co_return std::nullopt;
            if (!*got) co_return Result(std::unexpected(got->error()));
            if (**got == Body::Chunk::End) break;
            head.insert(head.end(), chunk.begin(), chunk.end());
        }
        container = guess(head);
        if (!container) co_return Result(std::unexpected(ActionError{704, "unknown file type"}));
    }

    Decoder decoder(*container);
    Result result;
    auto pushed = decoder.push(head, delivery.out());
    if (!co_await delivery.deliver(decoder)) co_return std::nullopt;
    if (!pushed) result = std::unexpected(ActionError{704, text(pushed.error())});

    while (result) {
        auto got = co_await read_chunk();
        if (!got) co_return std::nullopt;
        if (!*got) {
            // What the decoder holds still goes out before the failure.
            (void)decoder.finish(delivery.out());
            if (!co_await delivery.deliver(decoder)) co_return std::nullopt;
            result = std::unexpected(got->error());
        } else if (**got == Body::Chunk::End) {
            auto finished = decoder.finish(delivery.out());
            if (!co_await delivery.deliver(decoder)) co_return std::nullopt;
            if (!finished) result = std::unexpected(end_error(finished.error()));
            break;
        } else {
            auto fed = decoder.push(chunk, delivery.out());
            if (!co_await delivery.deliver(decoder)) co_return std::nullopt;
            if (!fed) result = std::unexpected(ActionError{704, text(fed.error())});
        }
    }
    if (result && !delivery.knows_format()) result = std::unexpected(ActionError{704, "no audio"});
    if (!co_await delivery.last()) co_return std::nullopt;
    co_return result;
}

}  // namespace

void Spares::give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (kept_.size() < piece_capacity + 2) kept_.push_back(std::move(buffer));
}

std::vector<std::uint8_t> Spares::take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    auto buffer = std::move(kept_.back());
    kept_.pop_back();
    return buffer;
}

void Spares::clear() {
    std::vector<std::vector<std::uint8_t>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(kept_);
}

ActionError broke_off() { return {716, "the player's stream broke off"}; }

ActionError end_error(const dsd_codec::decode::DecodeError& error) { return {716, text(error)}; }

std::uint64_t skip_bytes(const dsd_codec::Format& format, const Duration& offset) {
    using Wide = unsigned __int128;
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const Wide per_second = format.pcm ? format.rate : format.rate / 8;
    const Wide nanos = Wide(offset.seconds) * nanos_per_second + offset.nanos;
    const Wide frames = std::min<Wide>(nanos * per_second / nanos_per_second, most);
    const Wide unit = format.pcm ? dsd_codec::normalised_pcm_frame : dsd_codec::normalised_dsd_pair;
    return static_cast<std::uint64_t>(std::min<Wide>(frames * unit, most));
}

std::size_t piece_size(const dsd_codec::Format& format) {
    const std::size_t size = format.pcm ? std::size_t(format.rate) * 2 : format.rate / 16;
    return std::max<std::size_t>(size, 8);
}

namespace {

// The task's work, cancelled through the guard's slot.
asio::awaitable<void> stream(std::shared_ptr<Fetcher> fetcher, std::string uri, Duration offset,
                             std::shared_ptr<Channel> channel, std::shared_ptr<Guard> guard) {
    Delivery delivery(*channel, offset);
    std::optional<Result> result;
    auto fetch = fetcher->fetch(std::move(uri));
    auto fetched = co_await from_player(*guard, std::move(fetch));
    if (!fetched) co_return;
    if (!*fetched) {
        result = std::unexpected(fetched->error());
    } else {
        result = co_await read_body(*(*fetched)->body, std::move((*fetched)->content_type), delivery, *guard);
        if (!result) co_return;
    }
    Piece end = End{std::move(*result)};
    (void)co_await delivery.send(std::move(end));
}

}  // namespace

asio::awaitable<void> run(std::shared_ptr<Fetcher> fetcher, std::string uri, Duration offset,
                          std::shared_ptr<Channel> channel, runtime::CancelToken cancel,
                          std::chrono::milliseconds stall) {
    GoneMark mark{channel};
    const auto strand = co_await asio::this_coro::executor;
    const auto guard = std::make_shared<Guard>(strand, stall);
    guard->start(cancel);
    try {
        auto task = stream(std::move(fetcher), std::move(uri), offset, channel, guard);
        auto token = asio::bind_cancellation_slot(guard->slot(), asio::use_awaitable);
        co_await asio::co_spawn(strand, std::move(task), token);
    } catch (...) {
        // No End: the session sees the task gone and ends the track as broken off.
    }
    guard->stop();
}

Source Source::start(asio::any_io_executor executor, std::shared_ptr<Fetcher> fetcher, Track track,
                     Duration offset, std::chrono::milliseconds stall, std::shared_ptr<Spares> spares) {
    auto strand = asio::make_strand(std::move(executor));
    auto channel = std::make_shared<Channel>(strand, std::move(spares));
    runtime::CancelToken cancel;
    asio::co_spawn(strand, run(std::move(fetcher), track.uri, offset, channel, cancel, stall), asio::detached);
    return Source(std::move(track), offset, std::move(channel), runtime::CancelGuard(cancel));
}

Source::Source(Track track, Duration offset, std::shared_ptr<Channel> channel,
               std::optional<runtime::CancelGuard> task)
    : track_(std::move(track)), offset_(offset), pieces_(std::move(channel)), task_(std::move(task)) {}

Source& Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        close();
        info_ = std::move(other.info_);
        track_ = std::move(other.track_);
        end_ = std::move(other.end_);
        offset_ = other.offset_;
        pieces_ = std::move(other.pieces_);
        task_ = std::move(other.task_);
    }
    return *this;
}

Source::~Source() { close(); }

void Source::close() {
    if (pieces_) {
        // Closing alone leaves a send that waits for room waiting.
        pieces_->pieces.close();
        pieces_->pieces.cancel();
    }
    pieces_.reset();
    task_.reset();
}

std::optional<std::vector<std::uint8_t>> Source::take() {
    if (!pieces_ || end_) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> audio;
    auto receive = [&] {
        return pieces_->pieces.try_receive([&](boost::system::error_code failed, Piece piece) {
            if (failed) return;
            std::visit(util::overloaded{
                           [&](Info& info) { info_ = info; },
                           [&](Audio& bytes) { audio = std::move(bytes.bytes); },
                           [&](End& end) { end_ = std::move(end.result); },
                       },
                       piece);
        });
    };
    if (receive()) return audio;
    // The task marks itself gone after its End went in, so a second look finds that End.
    if (pieces_->gone.load(std::memory_order_acquire) && !receive()) end_ = std::unexpected(broke_off());
    return audio;
}

void Source::give_back(std::vector<std::uint8_t> buffer) {
    if (pieces_) pieces_->spares->give_back(std::move(buffer));
}

const std::optional<Info>& Source::poll_info() {
    if (!info_ && !end_) (void)take();
    return info_;
}

}  // namespace app_core::source
