#pragma once

// A session run task driven tick by tick: a clock the test moves, an output that records
// its calls and hands out an in-process ring, and sources the test feeds by hand.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <audio_ring/ring.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <helper_link/output.hpp>
#include <uac2/descriptor.hpp>
#include <uac2/testing/builder.hpp>

#include "app_core/session.hpp"

namespace app_core::testing {

using session::Instant;

// What the fake output was asked and what it answers.
struct Dac {
    std::vector<std::string> calls;
    std::optional<uac2::caps::Capabilities> caps;
    std::optional<float> volume = -12.0f;
    std::optional<helper_link::message::VolumeRange> range = helper_link::message::VolumeRange{-60.0f, 0.0f};
    std::vector<float> volumes_set;  // every volume asked for, in order
    float volume_error_db = 0;       // how far the DAC ends up from a volume asked for
    std::expected<std::uint64_t, helper_link::OutputError> frames = 0;
    std::optional<helper_link::OutputError> start_fails;
    std::optional<helper_link::OutputError> resume_fails;
    std::vector<uac2::caps::Choice> starts;
    std::size_t ring = 1 << 22;
    std::optional<audio_ring::Consumer> consumer;
    std::vector<std::uint8_t> heard;  // every byte read back from the ring since the last start
    std::vector<std::vector<std::uint8_t>> streams;  // the same, one per start
    std::function<void()> reading_capabilities;      // called on each read, e.g. to hold the reader there

    // Plays what the ring holds: reads it all and counts the frames.
    void play_all() {
        if (!consumer) return;
        std::vector<std::uint8_t> bytes(consumer->buffered());
        const auto got = consumer->read(bytes, 0);
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(got);
        heard.insert(heard.end(), bytes.begin(), end);
        if (!streams.empty()) streams.back().insert(streams.back().end(), bytes.begin(), end);
        if (frames && !starts.empty()) frames = heard_frames();
    }
    std::uint64_t heard_frames() const { return heard.size() / dsd_codec::pack::frame_size(starts.back().wire); }
    std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

class FakeOutput final : public helper_link::Output {
public:
    explicit FakeOutput(std::shared_ptr<Dac> dac) : dac_(std::move(dac)) {}
    std::optional<uac2::caps::Capabilities> capabilities() override {
        if (dac_->reading_capabilities) dac_->reading_capabilities();
        return dac_->caps;
    }
    std::optional<helper_link::message::VolumeRange> volume_range() override { return dac_->caps ? dac_->range : std::nullopt; }
    std::optional<float> volume_db() override { return dac_->caps ? dac_->volume : std::nullopt; }
    helper_link::CapabilitiesAndVolume capabilities_and_volume() override {
        auto caps = capabilities();
        if (!caps) return {};
        return {std::move(caps), helper_link::message::Reply::Volume{dac_->volume, dac_->range}};
    }
    std::expected<std::uint64_t, helper_link::OutputError> frames_played() override { return dac_->frames; }
    void set_volume_db(float db) override {
        dac_->calls.push_back("volume");
        dac_->volumes_set.push_back(db);
        dac_->volume = db + dac_->volume_error_db;
    }
    void set_mute(bool muted) override { dac_->calls.push_back(muted ? "mute" : "unmute"); }
    void stop() override {
        dac_->calls.push_back("stop");
        dac_->consumer.reset();
    }
    void pause() override { dac_->calls.push_back("pause"); }
    std::expected<void, helper_link::OutputError> resume() override {
        dac_->calls.push_back("resume");
        if (dac_->resume_fails) return std::unexpected(*dac_->resume_fails);
        return {};
    }
    std::expected<audio_ring::Producer, helper_link::OutputError> start(const uac2::caps::Choice& choice) override {
        dac_->calls.push_back("start");
        if (dac_->start_fails) return std::unexpected(*dac_->start_fails);
        dac_->starts.push_back(choice);
        auto ends = audio_ring::in_process(dac_->ring);
        dac_->consumer.emplace(std::move(ends->second));
        dac_->frames = 0;
        dac_->heard.clear();
        dac_->streams.emplace_back();
        return std::move(ends->first);
    }

private:
    std::shared_ptr<Dac> dac_;
};

// A DAC with PCM 16/2, 24/3, 32/4 and raw DSD at the given clock rates.
inline uac2::caps::Capabilities typical_dac(std::vector<std::uint32_t> rates) {
    auto output = uac2::parse(uac2::testing::configuration(uac2::testing::typical()));
    return uac2::caps::Capabilities({0x1234, 0xABCD, 0x0001}, std::move(*output), std::move(rates));
}

// The same without its raw DSD setting.
inline uac2::caps::Capabilities pcm_only_dac(uac2::caps::DeviceId id, std::vector<std::uint32_t> rates) {
    auto dac = uac2::testing::typical();
    dac.alts.pop_back();
    auto output = uac2::parse(uac2::testing::configuration(dac));
    return uac2::caps::Capabilities(id, std::move(*output), std::move(rates));
}

// The list that confirms DsdU32Be on the typical DAC's model.
inline uac2::confirmed::Confirmed confirmed_be() {
    uac2::confirmed::Confirmed list;
    list.add({0x1234, 0xABCD, 0x0001}, dsd_codec::pack::DsdU32Be{});
    return list;
}

// The ring's bytes for a normalised stream: what the packer makes of it, its last group flushed.
inline std::vector<std::uint8_t> packed(const dsd_codec::pack::Wire& wire, const std::vector<std::uint8_t>& normalised) {
    dsd_codec::pack::Packer packer(wire);
    std::vector<std::uint8_t> out;
    packer.push(normalised, out);
    packer.flush(out);
    return out;
}

// A source the test feeds.
struct Opened {
    session::Track track;
    session::Duration offset;
    std::shared_ptr<source::Channel> channel;

    void send(source::Piece piece) const {
        if (!channel->pieces.try_send(boost::system::error_code{}, std::move(piece))) throw std::runtime_error("full");
    }
    void info(dsd_codec::Format format, std::optional<std::uint64_t> length = std::nullopt) const {
        send(source::Info{length, format});
    }
    void audio(std::vector<std::uint8_t> bytes) const { send(source::Audio{std::move(bytes)}); }
    void end(source::Result result = {}) const {
        send(source::End{std::move(result)});
        channel->gone = true;
    }
    // A whole track: its info, its audio in one piece, its end.
    void whole(dsd_codec::Format format, std::vector<std::uint8_t> bytes) const {
        info(format);
        audio(std::move(bytes));
        end();
    }
};

struct Rig {
    boost::asio::io_context context;
    std::shared_ptr<Dac> dac = std::make_shared<Dac>();
    Instant now = Instant{} + std::chrono::hours(1);
    std::deque<Opened> opened;  // references stay valid as sources open
    std::unique_ptr<session::Runner> runner;

    explicit Rig(std::optional<uac2::caps::Capabilities> caps = typical_dac({44100, 48000, 96000, 192000}),
                 uac2::confirmed::Confirmed confirmed = {}, session::OpenSource open = {}) {
        dac->caps = std::move(caps);
        session::Runner::Parts parts;
        parts.setup.confirmed = std::move(confirmed);
        parts.output = std::make_unique<FakeOutput>(dac);
        parts.open = open ? std::move(open) : [this](const session::Track& track, session::Duration offset) {
            auto channel = std::make_shared<source::Channel>(context.get_executor());
            opened.push_back({track, offset, channel});
            return source::Source(track, offset, channel);
        };
        parts.now = [this] { return now; };
        runner = std::make_unique<session::Runner>(std::move(parts));
        runner->refresh();
    }

    using Reply = runtime::oneshot::Receiver<session::ActResult>;

    Reply act(upnp_renderer::transport::Command command) {
        auto [sender, receiver] = runtime::oneshot::channel<session::ActResult>();
        runner->command(std::move(command), std::move(sender));
        return std::move(receiver);
    }

    // The answer, or none while the reply waits.
    static std::optional<session::ActResult> answer(Reply& reply) {
        auto got = reply.wait(std::chrono::steady_clock::now());
        if (!got) {
            if (got.error() == runtime::WaitError::timed_out) return std::nullopt;
            return session::ActResult(std::unexpected(session::ActionError{0, "dropped"}));
        }
        return *got;
    }

    // A check code, carried out to its end.
    void check(check::Code code) {
        boost::asio::co_spawn(context, runner->check(code), boost::asio::detached);
        context.run();
        context.restart();
    }

    // One 20 ms tick after moving the clock on.
    void tick(std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        now += step;
        boost::asio::co_spawn(context, runner->tick(), boost::asio::detached);
        context.run();
        context.restart();
    }

    // Ticks, playing what the ring holds after each, until the state is one of `states` or
    // the limit is reached.
    void tick_until(std::function<bool()> done, int limit = 2000) {
        for (int i = 0; i < limit && !done(); ++i) {
            tick();
            dac->play_all();
        }
    }

    // Loads and plays a whole track of 44.1 kHz 16-bit audio, taken in by one tick.
    Reply play_whole(std::size_t frames, std::optional<session::Track> next = {}) {
        auto reply = load_and_play("http://127.0.0.1/a", "", std::move(next));
        opened.at(0).whole({44100, true, 16}, std::vector<std::uint8_t>(frames * 8, 1));
        tick();
        return reply;
    }

    session::Status status() const { return runner->status().peek(); }
    session::Detail detail() const { return runner->detail().peek(); }

    // Loads and plays a track; returns the held reply.
    Reply load_and_play(std::string uri, std::string metadata = {}, std::optional<session::Track> next = {}) {
        auto loaded = act(upnp_renderer::transport::Load{{std::move(uri), std::move(metadata)}});
        if (next) auto queued = act(upnp_renderer::transport::Next{std::move(next)});
        return act(upnp_renderer::transport::Play{});
    }
};

}  // namespace app_core::testing
