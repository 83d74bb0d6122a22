#include "usb_engine/stream/stream.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../rig.hpp"
#include "uac2/testing/builder.hpp"

namespace usb_engine::stream {
namespace {

using namespace std::chrono_literals;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::Pcm;
using dac::UsbError;
using std::chrono::nanoseconds;
using testing::Rig;

// The typical DAC's settings: PCM 16/2, 24/3, 32/4, raw DSD.
uac2::caps::Choice choice(const sim::DacConfig& config, std::size_t setting, std::uint32_t rate) {
    const auto output = uac2::parse(config.descriptor).value();
    const auto& s = output.settings.at(setting);
    if (s.dsd) return {rate, s, DsdU32Be{}};
    return {rate, s, Pcm{s.subslot, s.bits}};
}

std::vector<std::uint8_t> without_feedback() {
    auto dac = uac2::testing::typical();
    for (auto& alt : dac.alts) alt.feedback.reset();
    return uac2::testing::configuration(dac);
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// A stream on the simulated DAC whose moments the test decides: the test thread counts
// as a member of the virtual clock from the start until it stops the stream.
class Streaming : public ::testing::Test {
protected:
    ~Streaming() override {
        member.reset();
        stream.reset();
    }

    void start(sim::DacConfig config, std::size_t setting, std::uint32_t rate, std::size_t capacity = 1 << 16,
               Priority priority = Priority::normal, bool as_nobody = false) {
        rig.emplace(config);
        member.emplace(rig->clock);
        auto taken = rig->take();
        ASSERT_TRUE(taken) << text(taken.error());
        dac.emplace(std::move(*taken));
        auto ring = audio_ring::in_process(capacity).value();
        producer.emplace(std::move(ring.first));
        picked = choice(config, setting, rate);
        if (as_nobody) {
            ASSERT_EQ(seteuid(65534), 0);
        }
        auto started = dac->start(picked, std::move(ring.second), priority);
        if (as_nobody) {
            ASSERT_EQ(seteuid(0), 0);
        }
        ASSERT_TRUE(started) << text(started.error());
        stream.emplace(std::move(*started));
        began = rig->clock.now();
    }

    // Lets the stream run until this long after its start.
    void run_until(nanoseconds after) {
        const auto now = rig->clock.now() - began;
        if (after > now) rig->clock.sleep_for(after - now);
    }

    std::optional<audio_ring::Consumer> stop_at(nanoseconds after) {
        run_until(after);
        stream->shared().stop = true;
        member.reset();
        return stream->stop();
    }

    const Shared& shared() const { return stream->shared(); }

    std::optional<Rig> rig;
    std::optional<dac::Dac> dac;
    std::optional<audio_ring::Producer> producer;
    std::optional<Stream> stream;
    std::optional<sim::Clock::Member> member;
    uac2::caps::Choice picked;
    nanoseconds began{0};
};

struct WireCase {
    const char* label;
    std::size_t setting;
    std::uint32_t rate;
    std::uint8_t silence;
};

class SimWire : public Streaming, public ::testing::WithParamInterface<WireCase> {};

// One second of silence, the ring's bytes as written, and after the stop eight transfers
// of silence, though the ring still holds audio; packet after packet with no hole.
TEST_P(SimWire, AreLeadInRingAndSilentTail) {
    SKIP_UNLESS_ROOT();
    const auto& c = GetParam();
    const std::size_t frame = dsd_codec::pack::frame_size(choice({}, c.setting, c.rate).wire);
    const std::size_t second = frame * c.rate;
    start({}, c.setting, c.rate, std::bit_ceil(2 * second));
    const auto audio = pattern(second * 18 / 10);
    ASSERT_EQ(producer->write(audio), audio.size());
    ASSERT_TRUE(stop_at(2000500us));
    EXPECT_EQ(stream->error(), std::nullopt);

    const auto recording = rig->dac->recording();
    ASSERT_GT(recording.packets.size(), 512u);
    for (std::size_t i = 1; i < recording.packets.size(); ++i) {
        ASSERT_EQ(recording.packets[i].microframe, recording.packets[i - 1].microframe + 1) << i;
    }
    const auto& bytes = recording.bytes;
    const auto& tail_start = recording.packets[recording.packets.size() - 512];
    const std::size_t played = tail_start.offset - second;
    EXPECT_EQ(played, shared().frames.load() * frame);
    EXPECT_GT(played, second * 9 / 10);  // 1 s of audio, less what was queued behind the stop
    EXPECT_LT(played, audio.size());
    const auto silent = [&](auto b) { return b == c.silence; };
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + second, silent));
    EXPECT_TRUE(std::equal(bytes.begin() + second, bytes.begin() + tail_start.offset, audio.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + tail_start.offset, bytes.end(), silent));
    EXPECT_EQ(shared().gaps.load(), 0u);
    EXPECT_EQ(shared().underruns.load(), 0u);
    EXPECT_EQ(rig->dac->stats().underflows, 0u);
    EXPECT_EQ(rig->dac->stats().bad_packets, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stream, SimWire,
                         ::testing::Values(WireCase{"pcm44k1", 0, 44100, 0x00}, WireCase{"dsd64", 3, 88200, 0x69}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FeedbackCase {
    const char* label;
    std::size_t setting;
    std::uint32_t rate;
    double drift_ppm;
    bool feedback_endpoint;
    bool dac_keeps_up;  // its FIFO neither ran dry nor overflowed
    std::uint8_t feedback_interval = 4;  // bInterval of the feedback endpoint
};

class SimFeedback : public Streaming, public ::testing::WithParamInterface<FeedbackCase> {};

// Within its 1 % window the DAC's feedback sets the pace; beyond it, or without a
// feedback endpoint, the nominal rate does and a drifting DAC runs dry or overflows.
TEST_P(SimFeedback, SetsThePaceWithinItsWindow) {
    SKIP_UNLESS_ROOT();
    const auto& c = GetParam();
    sim::DacConfig config;
    config.drift_ppm = c.drift_ppm;
    if (!c.feedback_endpoint) {
        config.descriptor = without_feedback();
    } else {
        auto dac = uac2::testing::typical();
        for (auto& alt : dac.alts) {
            if (alt.feedback) alt.feedback->interval = c.feedback_interval;
        }
        config.descriptor = uac2::testing::configuration(dac);
    }
    start(config, c.setting, c.rate);
    ASSERT_TRUE(stop_at(2s));
    EXPECT_EQ(stream->error(), std::nullopt);
    const auto stats = rig->dac->stats();
    EXPECT_EQ(stats.underflows == 0 && stats.overflows == 0, c.dac_keeps_up)
        << stats.underflows << " underflows, " << stats.overflows << " overflows";
    EXPECT_EQ(stats.bad_packets, 0u);

    // Packet sizes: whole frames, at most one frame apart.
    const auto recording = rig->dac->recording();
    const std::uint32_t frame = dsd_codec::pack::frame_size(picked.wire);
    std::uint32_t fewest = ~0u, most = 0;
    // Past the first 200 ms, which went out before the first feedback.
    for (std::size_t i = 1600; i < recording.packets.size(); ++i) {
        const auto& packet = recording.packets[i];
        ASSERT_EQ(packet.size % frame, 0u);
        fewest = std::min(fewest, packet.size / frame);
        most = std::max(most, packet.size / frame);
    }
    EXPECT_LE(most - fewest, 1u);
    const double per_packet = c.rate / 8000.0 * (c.dac_keeps_up ? 1 + c.drift_ppm / 1e6 : 1.0);
    EXPECT_LE(fewest, per_packet);
    EXPECT_GE(most, per_packet);
}

INSTANTIATE_TEST_SUITE_P(
    Stream, SimFeedback,
    ::testing::Values(FeedbackCase{"pcm44k1_exact", 0, 44100, 0, true, true},
                      FeedbackCase{"pcm44k1_fast_dac", 0, 44100, 5000, true, true},
                      FeedbackCase{"pcm44k1_slow_dac", 0, 44100, -5000, true, true},
                      FeedbackCase{"pcm44k1_too_fast", 0, 44100, 15000, true, false},
                      FeedbackCase{"pcm44k1_no_endpoint", 0, 44100, 5000, false, false},
                      FeedbackCase{"pcm768k_exact_no_endpoint", 2, 768000, 0, false, true},
                      FeedbackCase{"pcm768k_fast_dac", 2, 768000, 5000, true, true},
                      FeedbackCase{"pcm768k_too_slow", 2, 768000, -15000, true, false},
                      FeedbackCase{"dsd1024_exact", 3, 1411200, 0, true, true},
                      FeedbackCase{"dsd1024_slow_dac", 3, 1411200, -5000, true, true},
                      FeedbackCase{"dsd1024_no_endpoint", 3, 1411200, -5000, false, false},
                      FeedbackCase{"pcm44k1_feedback_every_64ms", 0, 44100, 2000, true, true, 10},
                      FeedbackCase{"pcm44k1_feedback_every_2s", 0, 44100, 0, true, true, 15}),
    [](const auto& info) { return std::string(info.param.label); });

class StreamFaults : public Streaming {};

// A field of this process's status in kB ("VmRSS", "VmLck").
std::uint64_t status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

TEST_F(StreamFaults, UnplugEndsTheStream) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100);
    rig->clock.schedule(began + 1500ms, [sim_dac = rig->dac] { sim_dac->unplug(); });
    run_until(1600ms);
    EXPECT_EQ(stream->error(), UsbError::from(sim::error(host::Status::no_device)));
    EXPECT_EQ(text(*stream->error()), "the DAC was unplugged");
    EXPECT_TRUE(stop_at(1700ms));
}

// Completions held up for more than a second while the DAC is still there (the helper's
// thread stopped, a DAC busy for a while): a stall the listener hears as a gap, not an
// unplug, and the stream goes on once they come again.
TEST_F(StreamFaults, CompletionsHeldUpPastASecondWhileTheDacIsThereAreAGapNotAnUnplug) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100);
    rig->clock.schedule(began + 1500ms, [sim_dac = rig->dac] { sim_dac->delay_completions(1500ms); });
    // Every queued transfer finishes meanwhile, and none completes for 1.5 s.
    rig->clock.schedule(began + 1600ms, [sim_dac = rig->dac] { sim_dac->delay_completions(0ms); });
    run_until(4s);
    EXPECT_EQ(stream->error(), std::nullopt);
    EXPECT_GE(shared().gaps.load(), 1u);
    const auto sent = rig->dac->recording().packets.size();
    run_until(4500ms);
    EXPECT_GT(rig->dac->recording().packets.size(), sent) << "the stream didn't go on";
    EXPECT_TRUE(stop_at(4500ms));
}

// A bus that stops completing for good: a stall of a gap each second while the DAC is
// still there, and the end of the stream as an unplug once it is gone.
TEST_F(StreamFaults, ABusThatStopsCompletingStallsUntilTheDacIsGone) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100);
    rig->clock.schedule(began + 1500ms, [sim_dac = rig->dac] { sim_dac->stop_completions(); });
    run_until(3700ms);  // two seconds after the last completion
    EXPECT_EQ(stream->error(), std::nullopt);
    EXPECT_GE(shared().gaps.load(), 1u);
    rig->clock.schedule(began + 3700ms, [sim_dac = rig->dac] { sim_dac->unplug(); });
    run_until(5s);
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(stream->error()->kind, UsbError::Kind::Unplugged);
    stop_at(5s);
}

// Completions that come too late for the queue: the next transfer can't follow its
// predecessor, goes out 16 ms ahead of the bus and counts as a gap.
TEST_F(StreamFaults, CompletionsLaterThanTheQueueAreGaps) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100);
    rig->clock.schedule(began + 1500ms, [sim_dac = rig->dac] { sim_dac->delay_completions(100ms); });
    rig->clock.schedule(began + 1700ms, [sim_dac = rig->dac] { sim_dac->delay_completions(0ms); });
    ASSERT_TRUE(stop_at(2500ms));
    EXPECT_GE(shared().gaps.load(), 1u);
    EXPECT_EQ(shared().lowest_queue(), 0u);
    EXPECT_EQ(stream->error(), std::nullopt);
    const auto recording = rig->dac->recording();
    bool hole = false;
    for (std::size_t i = 1; i < recording.packets.size(); ++i) {
        hole = hole || recording.packets[i].microframe > recording.packets[i - 1].microframe + 1;
    }
    EXPECT_TRUE(hole);
}

TEST_F(StreamFaults, LateTransferIsAGapAndTwiceEndsTheStream) {
    SKIP_UNLESS_ROOT();
    sim::DacConfig config;
    config.descriptor = without_feedback();
    start(config, 0, 44100);
    rig->clock.schedule(began + 1500ms, [sim_dac = rig->dac] { sim_dac->fail_submits(1); });
    run_until(2s);
    EXPECT_EQ(shared().gaps.load(), 1u);
    EXPECT_EQ(stream->error(), std::nullopt);
    rig->clock.schedule(began + 2500ms, [sim_dac = rig->dac] { sim_dac->fail_submits(2); });
    run_until(3s);
    EXPECT_EQ(shared().gaps.load(), 2u);
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(text(*stream->error()), "this computer was too busy to send audio on time");
    EXPECT_TRUE(stop_at(3s));
}

TEST_F(StreamFaults, BadPacketsAreCounted) {
    SKIP_UNLESS_ROOT();
    start({}, 1, 96000);
    rig->clock.schedule(began + 1500ms, [sim_dac = rig->dac] { sim_dac->bad_packets(5); });
    ASSERT_TRUE(stop_at(2s));
    EXPECT_EQ(shared().bad_packets.load(), 5u);
    EXPECT_EQ(stream->error(), std::nullopt);
}

TEST_F(StreamFaults, OneUnderrunForADrySpellThatEnds) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100, 1 << 20);
    const auto half_second = pattern(4 * 22050);
    producer->write(half_second);
    auto& writer = *producer;
    rig->clock.schedule(began + 2s, [&] { writer.write(half_second); });
    ASSERT_TRUE(stop_at(3500ms));  // dry again at the end
    EXPECT_EQ(shared().underruns.load(), 1u);
    EXPECT_EQ(shared().frames.load(), 44100u);
}

TEST_F(StreamFaults, RunsOnAThreadOfItsOwnNameAndMeasuresTheQueue) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100);
    run_until(500ms);
    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "usb-audio";
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(stream->priority(), Priority::normal);
    ASSERT_TRUE(stop_at(1s));
    ASSERT_TRUE(shared().lowest_queue());
    EXPECT_GE(*shared().lowest_queue(), 48u);
    EXPECT_LE(*shared().lowest_queue(), 64u);
    // Stopped: the streaming interface is back at its zero-bandwidth setting.
    EXPECT_EQ(rig->dac->alternate(1), 0);
}

// A resumed stream is a new one on the same ring: a second of silence, then the ring
// from where the last one stopped.
TEST_F(StreamFaults, ResumeStartsWithSilenceAndGoesOnWithTheRing) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100, 1 << 20);
    const std::size_t second = 4 * 44100;
    const auto audio = pattern(2 * second);
    ASSERT_EQ(producer->write(audio), audio.size());
    auto reader = stop_at(1500500us);
    ASSERT_TRUE(reader);
    const std::size_t played = shared().frames.load() * 4;
    const std::size_t recorded = rig->dac->recording().bytes.size();

    member.emplace(rig->clock);
    auto resumed = dac->start(picked, std::move(*reader), Priority::normal);
    ASSERT_TRUE(resumed) << text(resumed.error());
    stream.emplace(std::move(*resumed));
    began = rig->clock.now();
    ASSERT_TRUE(stop_at(1500500us));

    const auto& bytes = rig->dac->recording().bytes;
    const std::size_t more = shared().frames.load() * 4;
    ASSERT_GT(more, 0u);
    ASSERT_GE(bytes.size(), recorded + second + more);
    EXPECT_TRUE(std::all_of(bytes.begin() + recorded, bytes.begin() + recorded + second, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(bytes.begin() + recorded + second, bytes.begin() + recorded + second + more,
                           audio.begin() + played));
}

TEST_F(StreamFaults, WithoutTheRightToRealTimeItRunsAtNormalPriority) {
    SKIP_UNLESS_ROOT();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
    if (limit.rlim_cur != 0) GTEST_SKIP() << "every user may ask for real-time priority here";
    start({}, 0, 44100, 1 << 16, Priority::realtime, /*as_nobody*/ true);
    EXPECT_EQ(stream->priority(), Priority::normal);
    ASSERT_TRUE(stop_at(1500ms));
    EXPECT_EQ(stream->error(), std::nullopt);
}

// At real-time priority the memory is locked as it is touched, never brought in whole for
// the lock, and the lock goes with the stream.
TEST_F(StreamFaults, LocksMemoryOnlyAsItIsTouchedAndLetsGoWhenItEnds) {
    SKIP_UNLESS_ROOT();
    start({}, 0, 44100, 1 << 16, Priority::realtime);
    if (stream->priority() == Priority::normal) GTEST_SKIP() << "real-time priority isn't allowed here";
    run_until(200ms);
    EXPECT_GT(status_kb("VmLck"), 0u);
    constexpr std::size_t reserved = 64 << 20;
    const auto resident = status_kb("VmRSS");
    void* spare = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(spare, MAP_FAILED);
    static_cast<volatile std::uint8_t*>(spare)[0] = 1;
    EXPECT_LT(status_kb("VmRSS"), resident + (reserved >> 10) / 4);
    ::munmap(spare, reserved);
    ASSERT_TRUE(stop_at(500ms));
    EXPECT_EQ(status_kb("VmLck"), 0u);
}

}  // namespace
}  // namespace usb_engine::stream
