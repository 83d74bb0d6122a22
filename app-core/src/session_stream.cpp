// The stream's start and the three steps that run on every 20 ms tick while it plays:
// feed (pack the source's pieces, write the ring), position (follow the helper's count of
// frames played across chained tracks), and end of stream (the last partial group, the
// wait until the helper has played everything, then the end or the next stream).

#include <string>
#include <limits>

#include "app_core/session.hpp"

namespace app_core::session {

namespace asio = boost::asio;
using helper_link::OutputError;
using upnp_renderer::transport::TransportState;

namespace {

constexpr std::uint64_t nanos_per_second = 1'000'000'000;
constexpr auto ring_gone_quiet = std::chrono::milliseconds(500);

// Tracks chain when the DAC would be set the same: the same rate and kind, and for PCM
// the same width (DSD tracks chain whatever bits they state).
bool chains(const dsd_codec::Format& next, const dsd_codec::Format& playing) {
    return next.rate == playing.rate && next.pcm == playing.pcm && (!next.pcm || next.bits == playing.bits);
}

Duration plus(const Duration& offset, std::uint64_t nanos) {
    const std::uint64_t add_seconds = nanos / nanos_per_second;
    std::uint64_t sub = offset.nanos + nanos % nanos_per_second;
    std::uint64_t seconds = offset.seconds;
    const std::uint64_t carry = sub / nanos_per_second;
    sub %= nanos_per_second;
    const auto most = std::numeric_limits<std::uint64_t>::max();
    seconds = seconds > most - add_seconds ? most : seconds + add_seconds;
    seconds = seconds > most - carry ? most : seconds + carry;
    return {seconds, static_cast<std::uint32_t>(sub)};
}

Trouble refused(uac2::caps::Refusal refusal, const dsd_codec::Format& format, const uac2::caps::Capabilities& caps) {
    using uac2::caps::Refusal;
    std::string text(uac2::caps::text(refusal));
    Reason reason;
    switch (refusal) {
        case Refusal::Rate:
            text += ". Set your player's maximum to " + caps.limits();
            reason = {Reason::Kind::Rate, format, {}};
            break;
        case Refusal::NoNativeDsd: reason = {Reason::Kind::NoNativeDsd, {}, {}}; break;
        case Refusal::Unconfirmed: reason = {Reason::Kind::Unconfirmed, {}, {}}; break;
        case Refusal::TooManyBits: reason = {Reason::Kind::TooManyBits, {}, {}}; break;
    }
    return {{704, std::move(text)}, std::move(reason)};
}

}  // namespace

asio::awaitable<void> Runner::start_stream() {
    const auto info = source_->poll_info();
    if (!info) {
        if (const auto& end = source_->end()) {
            end_playback(*end ? trouble({704, "no audio"}) : trouble(end->error()));
        }
        co_return;
    }
    if (!caps_ || !output_) {
        end_playback(output_error(OutputError::Kind::NoDac));
        co_return;
    }
    auto choice = caps_->choose(info->format);
    if (!choice) {
        end_playback(refused(choice.error(), info->format, *caps_));
        co_return;
    }
    auto heard_now = heard(*source_);
    auto started = co_await start_output(*choice);
    if (!started) {
        end_playback(output_error(started.error()));
        co_return;
    }
    detail_.send(Detail{std::nullopt, info->format, choice->rate});
    status_.modify([&](Status& s) { show(heard_now, s); });
    pipeline_.emplace(Pipeline{dsd_codec::pack::Packer(choice->wire),
                               {},
                               {{0, std::move(heard_now)}},
                               std::nullopt,
                               info->format,
                               std::move(*started),
                               0,
                               *choice,
                               false});
}

asio::awaitable<std::expected<audio_ring::Producer, OutputError>> Runner::start_output(
    const uac2::caps::Choice& choice) {
    if (!start_) co_return output_->start(choice);
    auto started = co_await start_(*output_, choice);
    co_return started;
}

void Runner::write_waiting() {
    auto& p = *pipeline_;
    p.written += p.waiting.write_to(p.producer);
}

void Runner::feed() {
    auto& p = *pipeline_;
    for (;;) {
        if (!p.started && p.waiting.size() >= p.bytes_per_second() / 2) p.started = true;
        if (p.started) {
            write_waiting();
            if (!p.waiting.empty()) return;
        }
        if (!source_) return;
        if (auto audio = source_->take()) {
            p.packer.push(*audio, p.waiting.back());
            source_->give_back(std::move(*audio));
            continue;
        }
        const auto& end = source_->end();
        if (!end) return;
        // From here on the current track has been taken whole: chain the next one or
        // let the rest be written however little it is.
        if (*end) {
            if (next_track_) {
                next_source_.reset();
                next_source_ = open_(*next_track_, Duration{});
                next_track_.reset();
            }
            if (next_source_ && next_source_->poll_info() && chains(next_source_->info()->format, p.format)) {
                const auto frame = (p.written + p.waiting.size()) / p.frame_bytes();
                p.markers.emplace_back(frame, heard(*next_source_));
                source_ = std::move(next_source_);
                next_source_.reset();
                continue;
            }
        }
        p.started = true;
        return;
    }
}

std::optional<Trouble> Runner::position() {
    if (!output_) return std::nullopt;
    auto& p = *pipeline_;
    const auto played = output_->frames_played();
    if (!played) return output_error(played.error());
    bool moved = false;
    while (p.markers.size() >= 2 && p.markers[1].first <= *played) {
        p.markers.pop_front();
        moved = true;
    }
    const std::uint64_t first = p.markers.front().first;
    const Heard& audible = p.markers.front().second;
    const std::uint64_t elapsed = *played > first ? *played - first : 0;
    std::uint64_t nanos = 0;
    if (p.choice.rate != 0) {
        const auto wide = static_cast<unsigned __int128>(elapsed) * nanos_per_second / p.choice.rate;
        if (wide <= std::numeric_limits<std::uint64_t>::max()) nanos = static_cast<std::uint64_t>(wide);
    }
    // Playing, and Play's success, only once audio is really in the ring: a track that
    // fails right after its header gets its error instead.
    const bool writing = p.started && p.written > 0;
    status_.modify([&](Status& s) {
        if (moved) {
            show(audible, s);
            s.next = next_track_;
        }
        s.position = plus(audible.offset, nanos);
        if (writing) s.state = TransportState::Playing;
    });
    if (writing) answer_held({});
    return std::nullopt;
}

std::optional<Trouble> Runner::end_of_stream() {
    if (!output_ || !source_ || !source_->end()) return std::nullopt;
    auto& p = *pipeline_;
    if (!p.waiting.empty()) return std::nullopt;
    // A next track still starting may yet be chained: its first frame must follow the
    // packer's last partial group, so that group is held back.
    const bool next_starting = next_source_ && !next_source_->info() && !next_source_->end();
    if (!next_starting && p.producer.buffered() < p.bytes_per_second() / 10) {
        p.packer.flush(p.waiting.back());
        write_waiting();
    }
    if (p.producer.buffered() > 0) {
        p.empty_since.reset();
        return std::nullopt;
    }
    const auto now = now_();
    if (!p.empty_since) p.empty_since = now;
    const auto played = output_->frames_played();
    if (!played) return output_error(played.error());
    const bool caught_up = static_cast<unsigned __int128>(*played) * p.frame_bytes() >= p.written;
    if (!caught_up && now - *p.empty_since < ring_gone_quiet) return std::nullopt;

    if (!*source_->end()) return trouble(source_->end()->error());
    if (!next_source_) {
        end_playback(std::nullopt);
        return std::nullopt;
    }
    if (next_source_->info()) {
        // Another format: this stream has played out, the next starts a stream of its own.
        // From here on the next track is the current one, so that its failure is its own
        // and Seek, Stop and Play act on it.
        auto next = std::move(next_source_);
        halt();
        source_ = std::move(next);
        const auto heard_next = heard(*source_);
        status_.modify([&](Status& s) {
            show(heard_next, s);
            s.state = TransportState::Transitioning;
            s.next = next_track_;
        });
        return std::nullopt;
    }
    if (const auto& end = next_source_->end(); end && !*end) return trouble(end->error());
    return std::nullopt;
}

}  // namespace app_core::session
