#include "app_core/session.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <runtime/metronome.hpp>
#include <runtime/blocking.hpp>
#include <util/overloaded.hpp>

namespace app_core::session {

namespace asio = boost::asio;
namespace transport = upnp_renderer::transport;
using helper_link::OutputError;
using transport::TransportState;

namespace {

constexpr auto play_wait = std::chrono::seconds(5);

template <class T>
runtime::watch::Sender<T> on_change(T initial) {
    return std::move(runtime::watch::channel(std::move(initial), runtime::watch::on_change).first);
}

template <class T>
runtime::watch::Sender<T> on_write(T initial) {
    return std::move(runtime::watch::channel(std::move(initial), runtime::watch::on_write).first);
}

bool is_playing(TransportState state) {
    return state == TransportState::Transitioning || state == TransportState::Playing;
}

ActResult failed(std::uint16_t code, std::string text) { return std::unexpected(ActionError{code, std::move(text)}); }

std::optional<transport::VolumeRange> to_range(const std::optional<helper_link::message::VolumeRange>& range) {
    if (!range) return std::nullopt;
    return transport::VolumeRange{range->lowest_db, range->highest_db};
}

}  // namespace

Trouble output_error(const OutputError& error) {
    using Kind = OutputError::Kind;
    Trouble trouble{{701, std::string(text(error))}, std::nullopt};
    switch (error.kind) {
        case Kind::NoDac:
        case Kind::Unplugged:
        case Kind::Returned:
        case Kind::Asleep: break;
        case Kind::InUse:
        case Kind::NotRunning:
        case Kind::NotUnderstood:
        case Kind::Message: trouble.reason = Reason{Reason::Kind::Stopped, {}, trouble.error.text}; break;
    }
    return trouble;
}

Trouble trouble(const ActionError& error) { return {error, Reason{Reason::Kind::Stopped, {}, error.text}}; }

Heard heard(const source::Source& source) {
    Heard heard{source.track().uri, source.track().metadata, source.offset(), std::nullopt};
    if (const auto& info = source.info(); info && info->length) {
        using Wide = unsigned __int128;
        const std::uint64_t per_second = info->format.pcm ? info->format.rate : info->format.rate / 8;
        if (per_second != 0) {
            const Wide nanos = Wide(*info->length) * 1'000'000'000u / per_second;
            if (nanos <= std::numeric_limits<std::uint64_t>::max()) {
                const auto whole = static_cast<std::uint64_t>(nanos);
                heard.duration = Duration{whole / 1'000'000'000u, static_cast<std::uint32_t>(whole % 1'000'000'000u)};
            }
        }
    }
    if (!heard.duration) heard.duration = source.track().stated_duration();
    return heard;
}

void show(const Heard& heard, Status& status) {
    status.current = Track{heard.uri, heard.metadata};
    status.position = heard.offset;
    status.duration = heard.duration;
}

Runner::Runner(Parts parts)
    : setup_(std::move(parts.setup)),
      output_(std::move(parts.output)),
      open_(std::move(parts.open)),
      now_(std::move(parts.now)),
      start_(std::move(parts.start)),
      spares_(std::move(parts.spares)),
      status_(on_change(Status{})),
      formats_(on_write(std::vector<dsd_codec::Format>{})),
      detail_(on_write(Detail{})),
      check_(on_change(std::optional<check::Check>{})),
      confirmed_(on_change(setup_.confirmed)) {}

bool Runner::ticking() const { return is_playing(status_.get().state) || tone_plays(); }

void Runner::close() {
    interrupt_check();
    halt();
}

void Runner::answer_held(ActResult result) {
    if (!held_) return;
    auto held = std::move(*held_);
    held_.reset();
    held.reply.send(std::move(result));
}

void Runner::halt() {
    if (pipeline_ && output_) output_->stop();
    pipeline_.reset();
    source_.reset();
    next_source_.reset();
    answer_held(failed(701, "stopped"));
}

void Runner::end_playback(std::optional<Trouble> trouble) {
    if (trouble && trouble->reason) {
        auto detail = detail_.get();
        detail.reason = trouble->reason;
        detail_.send(std::move(detail));
    }
    if (trouble) answer_held(std::unexpected(trouble->error));
    halt();
    // Nothing plays now: the buffers of its pieces go back to the system.
    if (spares_) spares_->clear();
    offset_ = {};
    const auto status = status_.get();
    next_track_ = status.next;
    status_.modify([&](Status& s) {
        s.error = trouble ? std::optional<std::string>(trouble->error.text) : std::nullopt;
        if (s.current) s.state = TransportState::Stopped;
        s.position = {};
    });
}

namespace {

// What a command does while the check's tone plays. The tone plays at a volume of the
// check's choosing: the player may neither raise it nor unmute, and stopping or muting
// ends the listening first.
enum class WhileTone : std::uint8_t { Ignored, EndsListening, GoesOn };

WhileTone while_tone(const transport::Command& command) {
    return std::visit(util::overloaded{
                          [](const transport::Volume&) { return WhileTone::Ignored; },
                          [](const transport::Mute& mute) {
                              return mute.on ? WhileTone::EndsListening : WhileTone::Ignored;
                          },
                          [](const transport::Stop&) { return WhileTone::EndsListening; },
                          [](const transport::Play&) { return WhileTone::GoesOn; },
                          [](const transport::Load&) { return WhileTone::GoesOn; },
                          [](const transport::Next&) { return WhileTone::GoesOn; },
                          [](const transport::Pause&) { return WhileTone::GoesOn; },
                          [](const transport::Seek&) { return WhileTone::GoesOn; },
                      },
                      command);
}

}  // namespace

void Runner::command(transport::Command command, runtime::oneshot::Sender<ActResult> reply) {
    if (tone_plays()) {
        switch (while_tone(command)) {
            case WhileTone::Ignored: reply.send({}); return;
            case WhileTone::EndsListening:
                stop_listening();
                publish_check();
                break;
            case WhileTone::GoesOn: break;
        }
    }
    const auto answer = [&](ActResult result) { reply.send(std::move(result)); };
    std::visit(util::overloaded{
                   [&](const transport::Play&) {
                       interrupt_check();
                       play(std::move(reply));
                   },
                   [&](const transport::Load& load) {
                       halt();
                       next_track_.reset();
                       offset_ = {};
                       status_.modify([&](Status& s) {
                           s.current = load.track;
                           s.next.reset();
                           s.error.reset();
                           s.position = {};
                           s.duration = load.track.stated_duration();
                           s.state = TransportState::Stopped;
                       });
                       answer({});
                   },
                   [&](const transport::Next& next_track) {
                       next(next_track.track);
                       answer({});
                   },
                   [&](const transport::Pause&) {
                       if (status_.get().state != TransportState::Playing) {
                           answer(failed(701, "nothing is playing"));
                           return;
                       }
                       if (output_) output_->pause();
                       status_.modify([](Status& s) { s.state = TransportState::PausedPlayback; });
                       answer({});
                   },
                   [&](const transport::Stop&) {
                       end_playback(std::nullopt);
                       answer({});
                   },
                   [&](const transport::Seek& to) { answer(seek(to.target)); },
                   [&](const transport::Volume& volume) {
                       if (output_) {
                           output_->set_volume_db(volume.db);
                           const auto now = output_->volume_db();
                           status_.modify([&](Status& s) { s.volume_db = now; });
                       }
                       answer({});
                   },
                   [&](const transport::Mute& mute) {
                       if (output_) output_->set_mute(mute.on);
                       status_.modify([&](Status& s) { s.mute = mute.on; });
                       answer({});
                   },
               },
               command);
}

void Runner::play(runtime::oneshot::Sender<ActResult> reply) {
    const auto status = status_.get();
    if (is_playing(status.state)) {
        reply.send({});
        return;
    }
    if (status.state == TransportState::PausedPlayback && pipeline_) {
        if (!output_) {
            end_playback(output_error(OutputError::Kind::NoDac));
        } else if (auto resumed = output_->resume(); resumed) {
            status_.modify([](Status& s) { s.state = TransportState::Playing; });
        } else {
            end_playback(output_error(resumed.error()));
        }
        const auto now = status_.get();
        reply.send(now.error ? failed(701, *now.error) : ActResult{});
        return;
    }
    if (!status.current) {
        reply.send(failed(701, "nothing is loaded"));
        return;
    }
    if (!caps_) {
        reply.send(failed(701, std::string(text(OutputError(OutputError::Kind::NoDac)))));
        return;
    }
    // A reply still held from before is dropped unanswered.
    held_ = Held{std::move(reply), now_() + play_wait};
    source_.reset();
    source_ = open_(*status.current, offset_);
    status_.modify([](Status& s) {
        s.state = TransportState::Transitioning;
        s.error.reset();
    });
}

void Runner::next(const std::optional<Track>& track) {
    if (track) {
        const bool opened = next_source_ && next_source_->track() == *track;
        const bool chained = pipeline_ && pipeline_->markers.size() > 1 &&
                             pipeline_->markers.back().second.uri == track->uri &&
                             pipeline_->markers.back().second.metadata == track->metadata;
        if (opened || chained) return;
    }
    next_source_.reset();
    next_track_ = track;
    status_.modify([&](Status& s) { s.next = track; });
}

ActResult Runner::seek(const Duration& target) {
    const auto status = status_.get();
    if (!status.duration && pipeline_) return failed(710, "this stream can't be searched");
    if (status.duration && target > *status.duration) return failed(711, "beyond the end of the track");
    const bool playing = is_playing(status.state);
    std::optional<Held> aside;
    if (playing) aside = std::exchange(held_, std::nullopt);
    halt();
    held_ = std::move(aside);
    next_track_ = status.next;
    offset_ = target;
    if (status.current && playing) source_ = open_(*status.current, target);
    status_.modify([&](Status& s) {
        s.position = target;
        if (playing) s.state = TransportState::Transitioning;
    });
    return {};
}

void Runner::refresh() {
    if (!output_) return;
    const auto found = output_->capabilities_and_volume();
    std::optional<uac2::caps::Capabilities> fresh;
    if (found.capabilities) fresh = setup_.apply(*found.capabilities);
    if (fresh != caps_) {
        if (!fresh || !caps_ || fresh->id() != caps_->id()) interrupt_check();
        formats_.send(fresh ? fresh->formats() : std::vector<dsd_codec::Format>{});
        caps_ = std::move(fresh);
        auto detail = detail_.get();
        detail.reason.reset();
        detail_.send(std::move(detail));
        // Readers re-read the formats.
        status_.notify();
    }
    // The player must not see the volume the check lowered for its tone.
    if (tone_plays()) return;
    // Without a DAC no volume is shown.
    const auto& volume = found.volume;
    status_.modify([&](Status& s) {
        s.volume_db = caps_ && volume ? volume->current_db : std::nullopt;
        s.range = caps_ && volume ? to_range(volume->range) : std::nullopt;
    });
}

asio::awaitable<void> Runner::tick() {
    if (tone_plays()) {
        tone_step();
        publish_check();
        co_return;
    }
    // A tick that was ready in the same round as a Pause or Stop finds the tick switched off.
    if (!is_playing(status_.get().state)) co_return;
    if (held_ && now_() >= held_->deadline) answer_held({});
    if (!pipeline_ && source_) co_await start_stream();
    if (!pipeline_) co_return;
    feed();
    auto trouble = position();
    if (!trouble && pipeline_) trouble = end_of_stream();
    if (trouble) end_playback(std::move(trouble));
}

namespace {

// What has woken the run task and it hasn't come to yet. Each of its three waits (the next
// request, the tick's metronome, the refresh's timer) is begun again as soon as the task takes
// its result, and none is ever cancelled: a cancelled wait posts a handler, which costs the
// reactor another poll before the task runs, and a request that arrives just as a tick
// comes waits here for its turn. Completions resume the task in their own handler for the
// same reason. The pending waits own this, and the task gives up its share while it waits
// for them, so that a context shutting down with the waits pending takes the task with it.
struct Wakes : std::enable_shared_from_this<Wakes> {
    using Resume = asio::async_result<asio::use_awaitable_t<>, void(std::shared_ptr<Wakes>)>::handler_type;

    std::optional<std::pair<boost::system::error_code, Ask>> asked;
    bool ticked = false;
    bool refreshed = false;
    std::optional<Resume> waiting;

    bool any() const { return asked || ticked || refreshed; }

    void woke() {
        if (!waiting) return;
        auto resume = std::move(*waiting);
        waiting.reset();
        std::move(resume)(shared_from_this());
    }
};

asio::awaitable<std::shared_ptr<Wakes>> next_wake(std::shared_ptr<Wakes> wakes) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::shared_ptr<Wakes>)>(
        [wakes = std::move(wakes)](Wakes::Resume resume) mutable {
            wakes->waiting.emplace(std::move(resume));
            // This initiation lives on in the suspended task's frames: holding on would make
            // the task own itself.
            wakes.reset();
        },
        asio::use_awaitable);
}

void receive(AskChannel& asks, const std::shared_ptr<Wakes>& wakes) {
    asks.async_receive([wakes](boost::system::error_code got, Ask ask) {
        wakes->asked.emplace(got, std::move(ask));
        wakes->woke();
    });
}

// Begins the wait on the refresh's timer or the tick's metronome, whose beat sets `beat`.
template <class Timer>
void wait_beat(Timer& timer, bool Wakes::*beat, const std::shared_ptr<Wakes>& wakes) {
    timer.async_wait([wakes, beat](boost::system::error_code failed) {
        if (failed) return;
        (*wakes).*beat = true;
        wakes->woke();
    });
}

}  // namespace

// The run task: one request, tick or refresh at a time, in that order when several came
// together. The tick's metronome keeps the 20 ms on its own; it is set only when the runner
// starts or stops ticking and when a tick came late.
asio::awaitable<void> run(std::shared_ptr<Runner> runner, std::shared_ptr<AskChannel> asks) {
    using namespace std::chrono_literals;
    constexpr auto tick_period = 20ms;
    auto executor = co_await asio::this_coro::executor;
    auto metronome = runtime::Metronome::open(executor);
    if (!metronome) {
        // Without a tick nothing could play: the session ends as if every handle were gone.
        asks->close();
        runner->close();
        co_return;
    }
    asio::steady_timer slow(executor);
    auto tick_due = std::chrono::steady_clock::now() + tick_period;
    auto refresh_due = std::chrono::steady_clock::now() + 1s;
    bool beating = false;
    // A late tick delays the following ones instead of bunching them up.
    auto after = [](auto due, auto period) {
        const auto now = std::chrono::steady_clock::now();
        return due + period > now ? due + period : now + period;
    };
    auto wakes = std::make_shared<Wakes>();
    receive(*asks, wakes);
    slow.expires_at(refresh_due);
    wait_beat(slow, &Wakes::refreshed, wakes);
    wait_beat(*metronome, &Wakes::ticked, wakes);
    for (;;) {
        if (runner->ticking() != beating) {
            beating = !beating;
            if (beating) {
                metronome->start(tick_due, tick_period);
            } else {
                metronome->stop();
            }
        }
        while (!wakes->any()) wakes = co_await next_wake(std::move(wakes));
        if (auto asked = std::exchange(wakes->asked, std::nullopt)) {
            auto& [got, ask] = *asked;
            if (got == asio::experimental::error::channel_closed) {
                runner->close();
                co_return;
            }
            receive(*asks, wakes);
            if (!got) {
                // Commands are carried out here; a check code is answered after the visit,
                // since answering it waits.
                const auto code = std::visit(util::overloaded{
                                                 [&](Ask::Command& command) -> std::optional<check::Code> {
                                                     runner->command(std::move(command.command),
                                                                     std::move(command.reply));
                                                     return std::nullopt;
                                                 },
                                                 [](const Ask::Check& asked) -> std::optional<check::Code> {
                                                     return asked.code;
                                                 },
                                                 [&](const Ask::Refresh&) -> std::optional<check::Code> {
                                                     runner->refresh();
                                                     return std::nullopt;
                                                 },
                                             },
                                             ask.what);
                if (code) co_await runner->check(*code);
            }
        }
        if (std::exchange(wakes->refreshed, false)) {
            refresh_due = after(refresh_due, 1000ms);
            slow.expires_at(refresh_due);
            wait_beat(slow, &Wakes::refreshed, wakes);
            runner->refresh();
        }
        if (std::exchange(wakes->ticked, false)) {
            const auto next = after(tick_due, tick_period);
            if (beating && next != tick_due + tick_period) metronome->start(next, tick_period);
            tick_due = next;
            wait_beat(*metronome, &Wakes::ticked, wakes);
            co_await runner->tick();
        }
    }
}

struct Session::Line {
    explicit Line(std::shared_ptr<AskChannel> channel) : channel(std::move(channel)) {}
    ~Line() { channel->close(); }
    std::shared_ptr<AskChannel> channel;
};

Session::Session(std::shared_ptr<Line> asks, const Runner& runner)
    : asks_(std::move(asks)),
      status_(runner.status()),
      formats_(runner.formats()),
      detail_(runner.detail()),
      check_(runner.check_value()),
      confirmed_(runner.confirmed()) {}

Session Session::start(asio::any_io_executor executor, Runner::Parts parts) {
    auto strand = asio::make_strand(std::move(executor));
    auto channel = std::make_shared<AskChannel>(strand, ask_capacity);
    auto runner = std::make_shared<Runner>(std::move(parts));
    runner->refresh();
    Session session(std::make_shared<Line>(channel), *runner);
    asio::co_spawn(strand, run(std::move(runner), std::move(channel)), asio::detached);
    return session;
}

Session Session::start(runtime::Runtime& runtime, std::unique_ptr<helper_link::Output> output, check::Setup setup,
                       std::shared_ptr<source::Fetcher> fetcher) {
    // The run task asks the helper inline on every tick, so it runs on the lane rather than
    // on the workers; its sources too, so that the pieces it takes and their tasks' reads
    // of the player's stream hand nothing over between threads.
    asio::any_io_executor lane = runtime.lane();
    auto spares = std::make_shared<source::Spares>();
    Runner::Parts parts{std::move(output), std::move(setup),
                        [lane, fetcher, spares](const Track& track, Duration offset) {
                            return source::Source::start(lane, fetcher, track, offset, source::default_stall, spares);
                        },
                        [] { return std::chrono::steady_clock::now(); },
                        [pool = runtime.blocking()](helper_link::Output& output, const uac2::caps::Choice& choice)
                            -> asio::awaitable<std::expected<audio_ring::Producer, OutputError>> {
                            auto done = co_await runtime::run_blocking(pool, [&] { return output.start(choice); });
                            if (!done) co_return std::unexpected(OutputError::with_message(done.error()));
                            co_return std::move(*done);
                        },
                        spares};
    return start(std::move(lane), std::move(parts));
}

asio::awaitable<ActResult> Session::act(transport::Command command) {
    auto [reply, answer] = runtime::oneshot::channel<ActResult>();
    Ask ask{Ask::Command{std::move(command), std::move(reply)}};
    auto [closed] = co_await asks_->channel->async_send(boost::system::error_code{}, std::move(ask),
                                                        asio::as_tuple(asio::use_awaitable));
    if (closed) co_return std::unexpected(transport::shutting_down());
    auto result = co_await answer.receive();
    if (!result) co_return std::unexpected(transport::shutting_down());
    co_return std::move(*result);
}

// Queued, not tried: a try_send fails while the buffer is full, and a user's answer would
// be lost. A request that finds the channel closed is dropped.
void Session::check(check::Code code) {
    asks_->channel->async_send(boost::system::error_code{}, Ask{Ask::Check{code}}, [](boost::system::error_code) {});
}

void Session::refresh() {
    asks_->channel->async_send(boost::system::error_code{}, Ask{Ask::Refresh{}}, [](boost::system::error_code) {});
}

}  // namespace app_core::session
