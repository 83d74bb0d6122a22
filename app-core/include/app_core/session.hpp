#pragma once

// The playback session. One task, the run task, owns everything that plays: the track
// sources, the pipeline (packer, ring writer, markers of chained tracks), the helper's
// output, the native-DSD check and its tone. It is driven by a bounded channel of
// requests, a 1 s tick (the DAC's set-up and volume) and a 20 ms tick that runs only while
// something starts or plays or the check's tone sounds, and publishes what it knows
// through latest-value channels. `Runner` is the task's state and logic,
// free of the runtime, so that tests drive it tick by tick with a clock of their own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <audio_ring/ring.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <dsd_codec/format.hpp>
#include <dsd_codec/pack.hpp>
#include <helper_link/output.hpp>
#include <runtime/oneshot.hpp>
#include <runtime/runtime.hpp>
#include <runtime/watch.hpp>
#include <uac2/caps.hpp>
#include <upnp_renderer/transport.hpp>

#include "app_core/backlog.hpp"
#include "app_core/check.hpp"
#include "app_core/source.hpp"

namespace app_core::session {

using upnp_renderer::transport::ActionError;
using upnp_renderer::transport::ActResult;
using upnp_renderer::transport::Duration;
using upnp_renderer::transport::Status;
using upnp_renderer::transport::Track;
using Instant = std::chrono::steady_clock::time_point;

// Why playback is refused or stopped, for the panel. The first four are the DAC's
// refusals, in their order.
struct Reason {
    enum class Kind : std::uint8_t { Rate, NoNativeDsd, Unconfirmed, TooManyBits, Stopped };
    Kind kind = Kind::Stopped;
    dsd_codec::Format format{};  // Rate: the track's format
    std::string text;            // Stopped: the failure's message

    friend bool operator==(const Reason&, const Reason&) = default;
};

// What the panel needs of playback.
struct Detail {
    std::optional<Reason> reason;
    std::optional<dsd_codec::Format> format;  // of the last stream that started
    std::uint32_t clock = 0;                  // its DAC clock rate (the 32-bit word rate for DSD)

    friend bool operator==(const Detail&, const Detail&) = default;
};

// A playback failure: what the player is told, and what the panel shows.
struct Trouble {
    ActionError error;
    std::optional<Reason> reason;
};

// 701 with the error's text; no reason for the failures the panel shows by other means.
Trouble output_error(const helper_link::OutputError& error);
// That error, with the reason Stopped and its text.
Trouble trouble(const ActionError& error);

// The track as it is being heard.
struct Heard {
    std::string uri;
    std::string metadata;
    Duration offset;                  // where playback of it started
    std::optional<Duration> duration;

    friend bool operator==(const Heard&, const Heard&) = default;
};

// The duration from the stream's length when it is known, else the one the metadata states.
Heard heard(const source::Source& source);
// The current track, position and duration of a Heard.
void show(const Heard& heard, Status& status);

// A request to the run task.
struct Ask {
    struct Command {
        upnp_renderer::transport::Command command;
        runtime::oneshot::Sender<ActResult> reply;
    };
    struct Check {
        check::Code code;
    };
    // Look at the DAC again now: the helper has just reported another one, or one at all.
    struct Refresh {};
    std::variant<Check, Command, Refresh> what;
};

inline constexpr std::size_t ask_capacity = 16;
using AskChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Ask)>;

// Opens the source of a track at an offset.
using OpenSource = std::function<source::Source(const Track&, Duration)>;

// Runs the output's start where blocking is allowed and completes with its result.
using StartOutput = std::function<boost::asio::awaitable<std::expected<audio_ring::Producer, helper_link::OutputError>>(
    helper_link::Output&, const uac2::caps::Choice&)>;

// A playing stream: the packer, what waits for the ring, where each chained track begins.
struct Pipeline {
    dsd_codec::pack::Packer packer;
    Backlog waiting;
    std::deque<std::pair<std::uint64_t, Heard>> markers;  // packed frame at which a track begins
    std::optional<Instant> empty_since;
    dsd_codec::Format format;
    audio_ring::Producer producer;
    std::uint64_t written = 0;
    uac2::caps::Choice choice;
    bool started = false;

    std::uint64_t frame_bytes() const { return dsd_codec::pack::frame_size(choice.wire); }
    std::uint64_t bytes_per_second() const { return std::uint64_t(choice.rate) * frame_bytes(); }
};

// The run task's state and everything it does.
class Runner {
public:
    struct Parts {
        std::unique_ptr<helper_link::Output> output;  // the core bridge always gives one
        check::Setup setup;
        OpenSource open;
        std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
        // None: the output starts inline (tests).
        StartOutput start;
        // The buffers the sources that `open` makes reuse; let go of when playback ends.
        std::shared_ptr<source::Spares> spares;
    };

    explicit Runner(Parts parts);

    // Requests.
    void command(upnp_renderer::transport::Command command, runtime::oneshot::Sender<ActResult> reply);
    boost::asio::awaitable<void> check(check::Code code);
    // Every handle is gone.
    void close();

    // The 20 ms tick, and whether it is on for the next round.
    boost::asio::awaitable<void> tick();
    bool ticking() const;
    // The 1 s refresh of the DAC's set-up and volume; also after every answer of the check.
    void refresh();

    // Readers of the published values.
    runtime::watch::Receiver<Status> status() const { return status_.subscribe(); }
    runtime::watch::Receiver<std::vector<dsd_codec::Format>> formats() const { return formats_.subscribe(); }
    runtime::watch::Receiver<Detail> detail() const { return detail_.subscribe(); }
    runtime::watch::Receiver<std::optional<check::Check>> check_value() const { return check_.subscribe(); }
    runtime::watch::Receiver<uac2::confirmed::Confirmed> confirmed() const { return confirmed_.subscribe(); }

    // For tests: what is being played.
    const std::optional<Pipeline>& pipeline() const { return pipeline_; }
    const std::optional<source::Source>& current_source() const { return source_; }
    const std::optional<source::Source>& next_source() const { return next_source_; }
    const std::optional<check::Checker>& checker() const { return checker_; }

private:
    struct Held {
        runtime::oneshot::Sender<ActResult> reply;
        Instant deadline;
    };

    void play(runtime::oneshot::Sender<ActResult> reply);
    ActResult seek(const Duration& target);
    void next(const std::optional<Track>& track);
    void halt();
    void end_playback(std::optional<Trouble> trouble);
    void answer_held(ActResult result);

    // The stream's start, and the three steps of a playing stream.
    boost::asio::awaitable<void> start_stream();
    void feed();
    std::optional<Trouble> position();
    std::optional<Trouble> end_of_stream();
    void write_waiting();
    boost::asio::awaitable<std::expected<audio_ring::Producer, helper_link::OutputError>> start_output(
        const uac2::caps::Choice& choice);

    // The native-DSD check.
    bool tone_plays() const;
    void open_check();
    boost::asio::awaitable<void> answer(check::Code code);
    boost::asio::awaitable<void> play_tone();
    void set_up_tone(const uac2::caps::Choice& choice, audio_ring::Producer producer);
    void tone_step();
    void stop_tone();
    // Stop, Mute on, or the check's own stop while the tone plays.
    void stop_listening();
    // Stops the tone; a check still running ends with the outcome.
    void end_check(check::Outcome outcome);
    // Music starting, another DAC, the session closing.
    void interrupt_check();
    void publish_check();

    std::optional<source::Source> source_;
    std::optional<source::Source> next_source_;
    check::Setup setup_;
    std::optional<uac2::caps::Capabilities> caps_;
    std::optional<Track> next_track_;
    std::optional<Pipeline> pipeline_;
    std::optional<check::Checker> checker_;
    Duration offset_;
    std::optional<Held> held_;
    std::unique_ptr<helper_link::Output> output_;
    OpenSource open_;
    std::function<Instant()> now_;
    StartOutput start_;
    std::shared_ptr<source::Spares> spares_;

    runtime::watch::Sender<Status> status_;
    runtime::watch::Sender<std::vector<dsd_codec::Format>> formats_;
    runtime::watch::Sender<Detail> detail_;
    runtime::watch::Sender<std::optional<check::Check>> check_;
    runtime::watch::Sender<uac2::confirmed::Confirmed> confirmed_;
};

// The session's handle, shared by the renderer and the core bridge. The run task ends
// once every copy is gone.
class Session final : public upnp_renderer::transport::Backend {
public:
    // Refreshes once in the caller's context, then spawns the run task on the runtime's
    // lane. Tracks are fetched through `fetcher` on the lane too; the output starts on the
    // blocking pool.
    static Session start(runtime::Runtime& runtime, std::unique_ptr<helper_link::Output> output,
                         check::Setup setup, std::shared_ptr<source::Fetcher> fetcher);
    // The same with the parts given.
    static Session start(boost::asio::any_io_executor executor, Runner::Parts parts);

    std::vector<dsd_codec::Format> formats() const override { return formats_.peek(); }
    boost::asio::awaitable<ActResult> act(upnp_renderer::transport::Command command) override;
    runtime::watch::Receiver<Status> status() const override { return status_; }

    // Sends a check code without waiting for it; codes are carried out in the order sent.
    void check(check::Code code);
    // Has the run task refresh the DAC's set-up now rather than at its next tick, without
    // waiting for it: requests sent after this one find the DAC the helper reported.
    void refresh();

    runtime::watch::Receiver<Detail> detail() const { return detail_; }
    runtime::watch::Receiver<std::optional<check::Check>> check_value() const { return check_; }
    runtime::watch::Receiver<uac2::confirmed::Confirmed> confirmed() const { return confirmed_; }

private:
    struct Line;
    Session(std::shared_ptr<Line> asks, const Runner& runner);

    std::shared_ptr<Line> asks_;
    runtime::watch::Receiver<Status> status_;
    runtime::watch::Receiver<std::vector<dsd_codec::Format>> formats_;
    runtime::watch::Receiver<Detail> detail_;
    runtime::watch::Receiver<std::optional<check::Check>> check_;
    runtime::watch::Receiver<uac2::confirmed::Confirmed> confirmed_;
};

// The run task over a runner and its request channel.
boost::asio::awaitable<void> run(std::shared_ptr<Runner> runner, std::shared_ptr<AskChannel> asks);

}  // namespace app_core::session
