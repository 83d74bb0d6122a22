// Streams on the libusb backend, in real time, to DACs emulated below libusb: the bytes
// on the wire, the feedback, packet errors, an unplug, the rate, and an idle wait for
// completions that sleeps.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "../rig.hpp"
#include "emulated.hpp"
#include "usb_engine/stream/stream.hpp"

namespace usb_engine::testing {
namespace {

using namespace std::chrono_literals;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::Pcm;
using Kind = dac::UsbError::Kind;

// The typical DAC's settings: PCM 16/2, 24/3, 32/4, raw DSD.
uac2::caps::Choice choice(const sim::DacConfig& config, std::size_t setting, std::uint32_t rate) {
    const auto output = uac2::parse(config.descriptor).value();
    const auto& s = output.settings.at(setting);
    if (s.dsd) return {rate, s, DsdU32Be{}};
    return {rate, s, Pcm{s.subslot, s.bits}};
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class Streaming : public ::testing::Test, public Emulated {
protected:
    ~Streaming() override { stream.reset(); }

    void start(sim::DacConfig config, std::size_t setting, std::uint32_t rate, std::size_t capacity = 1 << 16) {
        emulated = add(config);
        start_host();
        auto taken = take();
        ASSERT_TRUE(taken) << text(taken.error());
        dac.emplace(std::move(*taken));
        auto ring = audio_ring::in_process(capacity).value();
        producer.emplace(std::move(ring.first));
        picked = choice(config, setting, rate);
        auto started = dac->start(picked, std::move(ring.second), stream::Priority::normal);
        ASSERT_TRUE(started) << text(started.error());
        stream.emplace(std::move(*started));
    }

    const stream::Shared& shared() const { return stream->shared(); }

    std::shared_ptr<emulated::Dac> emulated;
    std::optional<dac::Dac> dac;
    std::optional<audio_ring::Producer> producer;
    std::optional<stream::Stream> stream;
    uac2::caps::Choice picked;
};

struct WireCase {
    const char* label;
    std::size_t setting;
    std::uint32_t rate;
    std::uint8_t silence;
};

class Wire : public Streaming, public ::testing::WithParamInterface<WireCase> {};

// The clock runs at the rate asked for; on the wire one second of silence, the ring's
// bytes as written, and after the stop silence only, though the ring still holds audio.
TEST_P(Wire, IsLeadInRingAndSilentTail) {
    SKIP_UNLESS_ROOT();
    const auto& c = GetParam();
    const std::size_t frame = dsd_codec::pack::frame_size(choice({}, c.setting, c.rate).wire);
    const std::size_t second = frame * c.rate;
    start(emulated_dac(), c.setting, c.rate, std::bit_ceil(2 * second));
    EXPECT_EQ(emulated->sim().rate(), c.rate);
    const auto audio = pattern(second * 15 / 10);
    ASSERT_EQ(producer->write(audio), audio.size());
    ASSERT_TRUE(eventually([&] { return shared().frames.load() >= c.rate / 2; }));
    stream->shared().stop = true;
    ASSERT_TRUE(stream->stop());
    EXPECT_EQ(stream->error(), std::nullopt);

    const auto recording = emulated->sim().recording();
    const auto& bytes = recording.bytes;
    const std::size_t played = shared().frames.load() * frame;
    ASSERT_GT(bytes.size(), second + played);
    const auto silent = [&](auto b) { return b == c.silence; };
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + second, silent));
    EXPECT_TRUE(std::equal(bytes.begin() + second, bytes.begin() + second + played, audio.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + second + played, bytes.end(), silent));
    EXPECT_LT(played, audio.size());
    EXPECT_EQ(emulated->sim().stats().bad_packets, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stream, Wire,
                         ::testing::Values(WireCase{"pcm96k", 0, 96000, 0x00}, WireCase{"dsd64", 3, 88200, 0x69}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Streaming, FollowsTheDacsFeedback) {
    SKIP_UNLESS_ROOT();
    auto config = emulated_dac();
    config.drift_ppm = 8000;  // within the 1 % that feedback may move the pace
    start(config, 0, 48000);
    ASSERT_TRUE(eventually([&] { return emulated->sim().stats().packets >= 16000; }));  // 2 s
    const auto stats = emulated->sim().stats();
    const double per_packet = static_cast<double>(stats.frames) / static_cast<double>(stats.packets);
    EXPECT_GT(per_packet, 6.0 * 1.005);  // nominal 6 frames per microframe at 48 kHz
    EXPECT_LT(per_packet, 6.0 * 1.010);
    EXPECT_EQ(stream->error(), std::nullopt);
}

TEST_F(Streaming, CountsPacketsThatFailedOnTheBus) {
    SKIP_UNLESS_ROOT();
    start(emulated_dac(), 1, 96000);
    ASSERT_TRUE(eventually([&] { return emulated->sim().stats().packets >= 800; }));
    emulated->sim().bad_packets(3);
    ASSERT_TRUE(eventually([&] { return shared().bad_packets.load() >= 3; }));
    EXPECT_EQ(shared().bad_packets.load(), 3u);
    EXPECT_EQ(stream->error(), std::nullopt);
}

TEST_F(Streaming, UnplugEndsTheStream) {
    SKIP_UNLESS_ROOT();
    start(emulated_dac(), 0, 44100);
    ASSERT_TRUE(eventually([&] { return emulated->sim().stats().packets >= 800; }));
    emulated->unplug();
    ASSERT_TRUE(eventually([&] { return stream->error().has_value(); }));
    EXPECT_EQ(stream->error()->kind, Kind::Unplugged);
}

TEST_F(Streaming, ARateTheClockNeverConfirmsIsRefused) {
    SKIP_UNLESS_ROOT();
    auto config = emulated_dac();
    config.confirm = sim::Confirm::never;
    emulated = add(config);
    start_host();
    auto taken = take();
    ASSERT_TRUE(taken) << text(taken.error());
    auto ring = audio_ring::in_process(1 << 16).value();
    auto started = taken->start(choice(config, 0, 96000), std::move(ring.second), stream::Priority::normal);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Kind::RateRefused);
}

// Nothing in flight: waiting for a completion sleeps in libusb's event wait, it doesn't
// poll the device.
TEST_F(Streaming, AnIdleWaitForCompletionsSleeps) {
    SKIP_UNLESS_ROOT();
    add(emulated_dac());
    start_host();
    auto taken = take();
    ASSERT_TRUE(taken) << text(taken.error());
    auto devices = host->devices();
    ASSERT_TRUE(devices && devices->size() == 1);
    auto interfaces = devices->front()->interfaces();
    ASSERT_TRUE(interfaces);
    // The streaming interface the taken DAC holds is already open: its own queue serves.
    auto queue = (*interfaces)[1]->create_completion_queue();
    ASSERT_TRUE(queue);
    const double before = cpu_seconds();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE((*queue)->wait(1s));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_LT(cpu_seconds() - before, 0.25);  // of the whole process, emulation included
}

}  // namespace
}  // namespace usb_engine::testing
