/*
 * Drives a Feeder by hand, one transfer at a time, against an in-memory pipe whose bus clock moves
 * only when a test moves it. Audio goes into the producer end of a ring, the feeder owns the
 * consumer end, and a fill turns ring bytes or silence into packets that the pipe records. The
 * tests then compare the recorded packet sizes, bytes and start frames, and the counters in the
 * shared state, with values worked out by hand. Tests about audio first play out the lead-in,
 * because ring data doesn't go out before it.
 */
#include "usb_engine/stream/feeder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <vector>

namespace usb_engine::stream {
namespace {

using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::Pcm;
using dsd_codec::pack::Wire;
using dac::UsbError;

// A pipe that takes every transfer at once and keeps it.
struct Pipe final : IsoPipe {
    // One accepted transfer. The spans passed to submit are only views, so the contents are copied
    // here and can still be compared after later fills.
    struct Sent {
        std::uint64_t frame_start;
        std::vector<std::uint16_t> sizes;
        std::vector<std::uint8_t> data;
    };
    std::uint64_t bus = 1000;
    // Consumed from the front, one per submit. A failed submit leaves nothing in sent, so
    // sent.size() counts accepted transfers, not attempts.
    std::deque<UsbError> failures;  // the next submits fail with these
    std::vector<Sent> sent;

    dac::Result<std::uint64_t> bus_frame() override { return bus; }
    dac::Result<void> submit(std::uint64_t frame_start, std::span<const std::uint16_t> sizes,
                               std::span<const std::uint8_t> data) override {
        if (!failures.empty()) {
            auto failure = failures.front();
            failures.pop_front();
            return std::unexpected(failure);
        }
        sent.push_back({frame_start, {sizes.begin(), sizes.end()}, {data.begin(), data.end()}});
        return {};
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> all;
        for (const auto& s : sent) all.insert(all.end(), s.data.begin(), s.data.end());
        return all;
    }
};

// The member order matters: ring is declared before feeder, because the feeder's initializer moves
// the consumer out of ring.second. After that only ring.first, the producer, is of use to a test.
struct Rig {
    Rig(Wire wire, std::uint32_t rate, std::uint32_t max_packet = 1024, std::size_t capacity = 1 << 22)
        : ring(audio_ring::in_process(capacity).value()),
          feeder(std::move(ring.second), wire, rate, max_packet),
          frame_size(dsd_codec::pack::frame_size(wire)),
          rate(rate) {}

    // Fills transfers as the bus takes them, one bus frame per 8 ms transfer apart.
    void fill(std::size_t transfers) {
        // Moving the bus by a transfer's length after each fill keeps the distance constant: with
        // the bus at 1000 the first transfer starts at 1016, then the bus is at 1008 and the next
        // starts at 1024. So these fills follow on without a gap.
        for (std::size_t i = 0; i < transfers; ++i) {
            ASSERT_TRUE(feeder.fill(pipe, shared));
            pipe.bus += frames_per_transfer;
        }
    }
    // Fills until the one second of lead-in silence has gone out.
    void skip_lead_in() {
        std::size_t bytes = 0;
        // Goes by bytes sent, in whole transfers. At 48000 Hz a transfer holds 64 * 6 = 384
        // frames, so 125 of them make exactly 48000 and the next transfer begins with ring data. A
        // rate that doesn't divide evenly would overshoot into what follows the lead-in.
        while (bytes < std::size_t{frame_size} * rate) {
            fill(1);
            bytes += pipe.sent.back().data.size();
        }
        pipe.sent.clear();
    }
    std::size_t write(std::span<const std::uint8_t> bytes) { return ring.first.write(bytes); }

    std::pair<audio_ring::Producer, audio_ring::Consumer> ring;
    Feeder feeder;
    Pipe pipe;
    Shared shared;
    std::uint32_t frame_size;
    std::uint32_t rate;
};

// The step of 7 is odd, so the bytes run through all 256 values before repeating. A dropped or
// repeated stretch therefore breaks a comparison unless its length is a multiple of 256 bytes.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

struct SizeCase {
    const char* name;
    Wire wire;
    std::uint32_t rate;
    std::uint32_t max_packet;
    // In the same unit as step: frames per microframe in 16.16 fixed point. 44100 / 8000 = 5.5125
    // frames, times 65536 is 361267 after rounding down.
    std::optional<std::uint32_t> feedback;
    std::uint32_t step;              // in effect
    // The step summed over 8000 packets, rounded down to whole frames: 361267 * 8000 / 65536 =
    // 44099.98, hence 44099 and not 44100.
    std::uint64_t frames_per_8000;   // over one second of packets
    std::uint32_t fewest, most;      // frames per packet
};

class PacketSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(PacketSizes, FollowTheRateAndTheFeedback) {
    const auto& c = GetParam();
    Rig rig(c.wire, c.rate, c.max_packet);
    // Given before the first fill, so that the whole measured second runs at one step.
    if (c.feedback) rig.feeder.feedback(*c.feedback);
    EXPECT_EQ(rig.feeder.step(), c.step);
    // 8000 / 64 = 125 transfers, one second of microframes. The ring stays empty here: silence is
    // cut into packets by the same step as audio, so the sizes can be checked without any data.
    rig.fill(8000 / packets_per_transfer);
    std::uint64_t frames = 0;
    std::uint32_t fewest = ~0u, most = 0;
    for (const auto& sent : rig.pipe.sent) {
        ASSERT_EQ(sent.sizes.size(), packets_per_transfer);
        EXPECT_EQ(sent.data.size(), std::accumulate(sent.sizes.begin(), sent.sizes.end(), std::size_t{0}));
        for (auto size : sent.sizes) {
            // A packet must never split a frame. The fraction of a frame left over is carried to a
            // later packet, which is why 5.5125 frames come out as a mix of 5 and 6.
            ASSERT_EQ(size % rig.frame_size, 0u);
            frames += size / rig.frame_size;
            fewest = std::min<std::uint32_t>(fewest, size / rig.frame_size);
            most = std::max<std::uint32_t>(most, size / rig.frame_size);
        }
    }
    EXPECT_EQ(frames, c.frames_per_8000);
    EXPECT_EQ(fewest, c.fewest);
    EXPECT_EQ(most, c.most);
}

// The feedback cases sit on both sides of the 1 % limit. For 44100 Hz the margin is 361267 / 100 =
// 3612, so 364879 is taken and 364880 leaves the nominal step in effect. In the small endpoint
// case a DSD frame is 8 bytes, so 1024 bytes hold 128 frames where the rate asks for 176.4.
INSTANTIATE_TEST_SUITE_P(
    Feeder, PacketSizes,
    testing::Values(
        SizeCase{"pcm44k1", Pcm{2, 16}, 44100, 1024, std::nullopt, 361267, 44099, 5, 6},
        SizeCase{"pcm44k1_fast_dac", Pcm{3, 24}, 44100, 1024, 364879, 364879, 44540, 5, 6},
        SizeCase{"pcm44k1_feedback_too_far", Pcm{3, 24}, 44100, 1024, 364880, 361267, 44099, 5, 6},
        SizeCase{"pcm768k", Pcm{4, 32}, 768000, 1024, std::nullopt, 6291456, 768000, 96, 96},
        SizeCase{"pcm768k_slow_dac", Pcm{4, 32}, 768000, 1024, 6291456 - 62914, 6291456 - 62914, 760320, 95, 96},
        SizeCase{"pcm768k_feedback_too_far", Pcm{4, 32}, 768000, 1024, 6291456 - 62915, 6291456, 768000, 96, 96},
        SizeCase{"dsd1024", DsdU32Be{}, 1411200, 1536, std::nullopt, 11560550, 1411199, 176, 177},
        SizeCase{"dsd1024_fast_dac", DsdU32Be{}, 1411200, 1536, 11560550 + 115605, 11676155, 1425311, 178, 179},
        SizeCase{"dsd1024_feedback_too_far", DsdU32Be{}, 1411200, 1536, 11560550 + 115606, 11560550, 1411199, 176,
                 177},
        // The endpoint takes no more than its packet size: the rest of each microframe's
        // share is lost rather than carried.
        SizeCase{"dsd1024_small_endpoint", DsdU32Be{}, 1411200, 1024, std::nullopt, 11560550, 128 * 8000, 128, 128}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Feeder, FeedbackWindowIsOnePercentOfTheNominalStep) {
    Rig rig(Pcm{2, 16}, 44100);
    EXPECT_EQ(rig.feeder.nominal_step(), 361267u);
    // Both edges of the window, 361267 - 3612 and 361267 + 3612, count as inside. The nominal
    // value has to come last: it puts the step back to 361267, which the next loop expects to find
    // unchanged.
    for (std::uint32_t taken : {357655u, 364879u, 361267u}) EXPECT_TRUE(rig.feeder.feedback(taken)) << taken;
    for (std::uint32_t ignored : {357654u, 364880u, 0u, ~0u}) {
        EXPECT_FALSE(rig.feeder.feedback(ignored)) << ignored;
        EXPECT_EQ(rig.feeder.step(), 361267u);
    }
}

TEST(Feeder, NominalStepSaturatesAtTheTop) {
    // 524288000 / 8000 = 65536 frames per microframe, which in 16.16 is 2^32, one more than 32
    // bits can hold. Without saturation it would wrap to 0. No transfer is filled, so a small ring
    // will do.
    Rig rig(Pcm{2, 16}, 524288000, 1024, 1 << 12);
    EXPECT_EQ(rig.feeder.nominal_step(), 0xffffffffu);
}

struct WireCase {
    const char* name;
    Wire wire;
    // The byte that is silent in this format. Zero bits are silence in PCM but not in DSD, where
    // level is the density of ones; 0x69 has four ones in eight bits.
    std::uint8_t silence;
};

class WireBytes : public testing::TestWithParam<WireCase> {};

// One second of silence, the ring's bytes in order, then silence as the ring runs dry.
TEST_P(WireBytes, LeadInThenRingThenPadding) {
    const auto& c = GetParam();
    Rig rig(c.wire, 48000);
    const auto audio = pattern(rig.frame_size * 10000);
    ASSERT_EQ(rig.write(audio), audio.size());
    // 160 transfers of 384 frames are 61440 frames: 48000 of lead-in, 10000 of audio and 3440 of
    // padding. The audio ends 16 frames into its 27th transfer, so the switch to silence inside a
    // transfer is covered too.
    rig.fill(160);  // 1.28 s
    const auto bytes = rig.pipe.bytes();
    const std::size_t lead_in = std::size_t{rig.frame_size} * 48000;
    ASSERT_GT(bytes.size(), lead_in + audio.size());
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + lead_in, [&](auto b) { return b == c.silence; }));
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + lead_in));
    EXPECT_TRUE(std::all_of(bytes.begin() + lead_in + audio.size(), bytes.end(), [&](auto b) { return b == c.silence; }));
    // Counts frames taken from the ring; neither the lead-in nor the padding adds to it.
    EXPECT_EQ(rig.shared.frames.load(), 10000u);
    EXPECT_EQ(rig.shared.underruns.load(), 0u);  // dry at the end, nothing after
}

// After a stop nothing but silence goes out, though the ring still holds audio.
TEST_P(WireBytes, SilenceAfterStop) {
    const auto& c = GetParam();
    Rig rig(c.wire, 48000);
    rig.skip_lead_in();
    const auto audio = pattern(rig.frame_size * 48000);
    ASSERT_EQ(rig.write(audio), audio.size());
    rig.fill(2);
    const auto played = rig.pipe.bytes();
    EXPECT_TRUE(std::equal(played.begin(), played.end(), audio.begin()));
    rig.pipe.sent.clear();
    rig.feeder.stop();
    rig.fill(8);
    const auto tail = rig.pipe.bytes();
    // Eight transfers of 64 packets with 6 frames each: silence after a stop keeps the full size
    // and pace of audio.
    EXPECT_EQ(tail.size(), std::size_t{8} * 64 * 6 * rig.frame_size);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [&](auto b) { return b == c.silence; }));
    // The stop must not take more from the ring, so the count stays at the 2 * 384 = 768 frames
    // played before it.
    EXPECT_EQ(rig.shared.frames.load(), played.size() / rig.frame_size);
}

INSTANTIATE_TEST_SUITE_P(Feeder, WireBytes,
                         testing::Values(WireCase{"pcm", Pcm{3, 24}, 0x00}, WireCase{"dsd", DsdU32Be{}, 0x69}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Feeder, OneUnderrunPerDrySpellThatEndsWithData) {
    Rig rig(Pcm{2, 16}, 48000);
    rig.skip_lead_in();
    const auto audio = pattern(4 * 1000);  // 1000 frames: two transfers and some of a third
    // The third transfer gets 1000 - 768 = 232 frames and 152 of padding. An underrun is counted
    // only when data comes back, so the dry transfers up to here leave the counter at 0.
    rig.write(audio);
    rig.fill(5);  // runs dry in the third and stays dry
    EXPECT_EQ(rig.shared.underruns.load(), 0u);
    rig.write(audio);
    rig.fill(1);
    EXPECT_EQ(rig.shared.underruns.load(), 1u);
    rig.fill(3);  // dry again, nothing more comes
    EXPECT_EQ(rig.shared.underruns.load(), 1u);
    EXPECT_EQ(rig.shared.frames.load(), 2000u);
}

TEST(Feeder, NoUnderrunBeforeTheFirstData) {
    Rig rig(Pcm{2, 16}, 48000);
    rig.skip_lead_in();
    rig.fill(3);  // the ring is empty from the start
    // 1536 frames, exactly the four transfers filled next, so the ring doesn't run short once data
    // has begun.
    rig.write(pattern(4 * 384 * 4));
    rig.fill(4);
    EXPECT_EQ(rig.shared.underruns.load(), 0u);
}

TEST(Feeder, TransfersFollowEachOtherUntilTheBusOvertakesThem) {
    Rig rig(Pcm{2, 16}, 48000);
    rig.pipe.bus = 5000;
    // With the bus at 5000 the first transfer is placed 16 frames ahead, and the others 8 frames
    // after their predecessor, wherever the bus is.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));  // the bus stands still
    ASSERT_EQ(rig.pipe.sent.size(), 3u);
    EXPECT_EQ(rig.pipe.sent[0].frame_start, 5016u);
    EXPECT_EQ(rig.pipe.sent[1].frame_start, 5024u);
    EXPECT_EQ(rig.pipe.sent[2].frame_start, 5032u);
    // 5040 is only 1 frame ahead, so the feeder starts over at 5039 + 16 = 5055 and counts a gap.
    // The first placement of a stream is not counted as one.
    rig.pipe.bus = 5039;  // the next one (5040) would be too close
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.pipe.sent[3].frame_start, 5055u);
    EXPECT_EQ(rig.shared.gaps.load(), 1u);
    rig.pipe.bus = 5061;  // 2 frames ahead is enough
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.pipe.sent[4].frame_start, 5063u);
    EXPECT_EQ(rig.shared.gaps.load(), 1u);
}

TEST(Feeder, LateTransferIsRescheduledOnce) {
    Rig rig(Pcm{2, 16}, 48000);
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    const auto late = UsbError::from({host::Status::too_late, 0});
    rig.pipe.failures = {late};
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.shared.gaps.load(), 1u);
    ASSERT_EQ(rig.pipe.sent.size(), 2u);
    // The second transfer was due at 1024. After the late failure it is placed anew from the bus,
    // 1000 + 16, and only this accepted attempt is recorded.
    EXPECT_EQ(rig.pipe.sent[1].frame_start, 1016u);
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.pipe.sent[2].frame_start, 1024u);  // right behind the rescheduled one

    // The retry fails as well, and the error is returned. The two failures together add one gap,
    // for the single rescheduling.
    rig.pipe.failures = {late, late};
    auto failed = rig.feeder.fill(rig.pipe, rig.shared);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, UsbError::Kind::Late);
    EXPECT_EQ(text(failed.error()), "this computer was too busy to send audio on time");

    // Only one failure is queued, so a retry would have succeeded. That the fill fails, with gaps
    // still at 2, shows that an unplugged device is not retried.
    rig.pipe.failures = {UsbError::from({host::Status::no_device, 0})};
    failed = rig.feeder.fill(rig.pipe, rig.shared);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, UsbError::Kind::Unplugged);
    EXPECT_EQ(rig.shared.gaps.load(), 2u);
}

// The queue is measured only at refills once all eight transfers were queued, so a
// stream that never got that far has no lowest level, not a full one.
TEST(Feeder, LowestQueueIsMeasuredOnceTheQueueWasFull) {
    Rig rig(Pcm{2, 16}, 48000);
    EXPECT_EQ(rig.shared.lowest_queue(), std::nullopt);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));  // 1016 ... 1080
    EXPECT_EQ(rig.shared.lowest_queue(), std::nullopt);
    // The level is the distance from the bus to the end of the last queued transfer, taken before
    // the new one is added. The eighth starts at 1072 and ends at 1080, which leaves 56 frames.
    rig.pipe.bus = 1024;
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.shared.lowest_queue(), 1080u - 1024u);
    rig.pipe.bus = 1050;
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.shared.lowest_queue(), 1088u - 1050u);
    // The queue now ends at 1096, 56 frames ahead, which is more than the 38 already recorded.
    rig.pipe.bus = 1040;
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.shared.lowest_queue(), 38u);  // only ever lowered
    // The queue ended at 1104, behind the bus. The level stops at 0 here; a plain unsigned
    // subtraction would wrap to a huge value and never register as the lowest.
    rig.pipe.bus = 2000;  // the bus went past everything queued
    ASSERT_TRUE(rig.feeder.fill(rig.pipe, rig.shared));
    EXPECT_EQ(rig.shared.lowest_queue(), 0u);
}

}  // namespace
}  // namespace usb_engine::stream
