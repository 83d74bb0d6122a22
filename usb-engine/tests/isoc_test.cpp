/*
 * Tests the isochronous transfer layer against a fake bus on a virtual clock, so that waits of a
 * second pass at once. The fake interface accepts writes and reads, keeps views of their packet
 * lists and never completes them; it also records read start frames and the times of aborts. Each
 * test builds a host, a link and that interface, creates an Isoc from the typical DAC's setting,
 * and checks what reached the interface or what Isoc reports. They cover teardown with transfers
 * still pending, the size and start of the feedback reads, and a setting whose endpoint the
 * interface lacks.
 */
#include "usb_engine/isoc.hpp"

#include <gtest/gtest.h>

#include "uac2/testing/builder.hpp"

namespace usb_engine::isoc {
namespace {

using namespace std::chrono_literals;

struct Clock final : host::Clock {
    // Moves only when something sleeps on this clock, so a test can compare it with exact
    // durations.
    std::chrono::nanoseconds time{0};
    std::chrono::nanoseconds now() override { return time; }
    void sleep_for(std::chrono::nanoseconds duration) override { time += duration; }
};

struct Host final : host::Host {
    Clock time;
    host::Result<std::vector<std::shared_ptr<host::Device>>> devices() override {
        return std::vector<std::shared_ptr<host::Device>>{};
    }
    host::Clock& clock() override { return time; }
};

struct Completions final : host::CompletionQueue {
    explicit Completions(Clock& clock) : clock(clock) {}
    bool wait(std::chrono::nanoseconds timeout) override {
        // Time has to advance by the whole timeout: a loop that waits for completions until a
        // deadline on this clock would otherwise never end.
        clock.sleep_for(timeout);
        return false;
    }
    Clock& clock;
};

// A streaming interface whose bus takes transfers and never gives them back, then fills
// their packet lists when the test says: what a wedged controller may do.
struct WedgedInterface final : host::Interface {
    explicit WedgedInterface(Clock& clock) : clock(clock) {}
    host::Result<std::uint8_t> number() override { return 1; }
    host::Result<void> open() override { return {}; }
    host::Result<void> close() override { return {}; }
    host::Result<void> set_alternate(std::uint8_t) override { return {}; }
    host::Result<std::uint8_t> num_endpoints() override { return 2; }
    host::Result<host::PipeProperties> pipe_properties(std::uint8_t pipe) override {
        // Pipe 1 carries the audio out; every other pipe number is answered as the feedback input.
        if (pipe == 1) return host::PipeProperties{host::Direction::out, 1, host::TransferType::isochronous, 1024, 1};
        return host::PipeProperties{host::Direction::in, 1, host::TransferType::isochronous, 4, 4};
    }
    host::Result<std::uint64_t> bus_frame_number() override { return bus; }
    host::Result<std::unique_ptr<host::CompletionQueue>> create_completion_queue() override {
        return std::make_unique<Completions>(clock);
    }
    // The completion is dropped uncalled, so the transfer stays pending for its submitter. The
    // stored span is a view and doesn't keep the packets alive.
    host::Result<void> write_isoch(std::uint8_t, std::span<const std::uint8_t>, std::uint64_t,
                                   std::span<host::IsochPacket> packets, host::Completion) override {
        lists.push_back(packets);
        return {};
    }
    host::Result<void> read_isoch(std::uint8_t, std::span<std::uint8_t>, std::uint64_t frame_start,
                                  std::span<host::IsochPacket> packets, host::Completion) override {
        lists.push_back(packets);
        read_starts.push_back(frame_start);
        return {};
    }
    host::Result<void> abort_pipe(std::uint8_t pipe) override {
        // Records the abort but completes nothing, so the caller still has to give up by itself.
        aborted.push_back({pipe, clock.time});
        return {};
    }

    Clock& clock;
    // Stands still unless a test sets it; sleeping on the clock doesn't move it.
    std::uint64_t bus = 100;
    std::vector<std::span<host::IsochPacket>> lists;
    std::vector<std::uint64_t> read_starts;
    std::vector<std::pair<std::uint8_t, std::chrono::nanoseconds>> aborted;
};

uac2::caps::Capabilities capabilities() {
    auto output = uac2::parse(uac2::testing::configuration(uac2::testing::typical()));
    return uac2::caps::Capabilities({1, 2, 3}, std::move(output.value()), {44100});
}

TEST(Isoc, TransferMemoryOutlivesAStreamThatGaveUpOnIt) {
    // Declared first so that it is destroyed last: the interface and its completion queues refer
    // to its clock.
    Host host;
    auto link = std::make_shared<dac::Link>(host, 1, capabilities(), dac::Open{});
    auto interface = std::make_shared<WedgedInterface>(host.time);
    const auto setting = link->capabilities.output().settings.front();
    // Without a feedback endpoint there would be no reads on pipe 2, and the counts below wouldn't
    // hold.
    ASSERT_TRUE(setting.has_feedback);
    {
        // The inner scope destroys the Isoc while its transfers are pending, but leaves the link
        // and the interface alive for the checks.
        auto isoc = Isoc::create(*link, interface, setting);
        ASSERT_TRUE(isoc);
        std::vector<std::uint16_t> sizes(stream::packets_per_transfer, 24);
        std::vector<std::uint8_t> data(sizes.size() * 24, 0);
        // Frame 116 is 16 ahead of the bus, which stands at 100.
        ASSERT_TRUE((*isoc)->submit(116, sizes, data));
        // The ring's producer half dies with the temporary pair, so nothing ever writes audio to
        // this feeder.
        stream::Feeder feeder(audio_ring::in_process(4096).value().second, dsd_codec::pack::Pcm{2, 16}, 48000, 1024);
        ASSERT_TRUE((*isoc)->feedback(100, feeder));
    }
    // Aborted once each after 150 ms, given up after 1 s.
    ASSERT_EQ(interface->aborted.size(), 2u);
    EXPECT_EQ(interface->aborted[0].first, 1u);
    EXPECT_EQ(interface->aborted[1].first, 2u);
    EXPECT_GE(interface->aborted[0].second, 150ms);
    EXPECT_LT(interface->aborted[0].second, 300ms);
    EXPECT_GE(host.time.time, 1s);
    // The bus finishes late; under the address sanitizer a freed list would show here.
    ASSERT_EQ(interface->lists.size(), 1u + Isoc::feedback_slots);
    for (auto list : interface->lists) {
        // Reads and overwrites each packet after the Isoc is gone, as a late completion would.
        for (auto& packet : list) packet = host::IsochPacket{host::Status::aborted, packet.requested, 0};
    }
    // Released after the late writes, so that they happen while the link still exists.
    link.reset();
}

struct IntervalCase {
    std::uint8_t interval;
    unsigned packets;
    std::uint64_t frames;
};

class FeedbackInterval : public testing::TestWithParam<IntervalCase> {};

TEST_P(FeedbackInterval, SetsEntriesAndSpan) {
    Host host;
    auto link = std::make_shared<dac::Link>(host, 1, capabilities(), dac::Open{});
    auto setting = link->capabilities.output().settings.front();
    setting.feedback_interval = GetParam().interval;
    auto isoc = Isoc::create(*link, std::make_shared<WedgedInterface>(host.time), setting);
    ASSERT_TRUE(isoc);
    EXPECT_EQ((*isoc)->feedback_packets(), GetParam().packets);
    EXPECT_EQ((*isoc)->feedback_frames(), GetParam().frames);
}

// An interval of n means one packet every 2^(n-1) microframes, 8 microframes to a bus frame. A
// transfer has at least 8 packets and spans at least 8 frames: interval 3 gives 16 packets of 4
// microframes, 64 in all or 8 frames, while interval 8 gives 8 packets of 128 microframes, or 128
// frames. Out of range, 0 counts as 1 and 255 as 16.
INSTANTIATE_TEST_SUITE_P(Isoc, FeedbackInterval,
                         testing::Values(IntervalCase{0, 64, 8}, IntervalCase{1, 64, 8}, IntervalCase{2, 32, 8},
                                         IntervalCase{3, 16, 8}, IntervalCase{4, 8, 8}, IntervalCase{8, 8, 128},
                                         IntervalCase{12, 8, 2048}, IntervalCase{16, 8, 32768}, IntervalCase{255, 8, 32768}));

struct AlignCase {
    std::optional<std::uint64_t> data_start;  // of the last data transfer queued
    std::uint64_t bus;                        // when the feedback reads are queued
    // Start of the first slot's read; the other slots follow 8 frames apart.
    std::uint64_t first_read;
};

class FeedbackStart : public testing::TestWithParam<AlignCase> {};

// The feedback reads start on the data transfers' grid of 8 bus frames, so that both
// complete in the same bus frame and the stream thread is woken once for them.
TEST_P(FeedbackStart, FollowsTheDataTransfersFrames) {
    const AlignCase c = GetParam();
    Host host;
    auto link = std::make_shared<dac::Link>(host, 1, capabilities(), dac::Open{});
    auto interface = std::make_shared<WedgedInterface>(host.time);
    auto setting = link->capabilities.output().settings.front();
    setting.feedback_interval = 4;  // one read of 8 packets per 8 bus frames
    auto isoc = Isoc::create(*link, interface, setting);
    ASSERT_TRUE(isoc);
    if (c.data_start) {
        // Puts the bus 16 frames before the data while it is submitted; only then does it move to
        // the case's own frame.
        interface->bus = *c.data_start - 16;
        std::vector<std::uint16_t> sizes(stream::packets_per_transfer, 24);
        std::vector<std::uint8_t> data(sizes.size() * 24, 0);
        ASSERT_TRUE((*isoc)->submit(*c.data_start, sizes, data));
    }
    interface->bus = c.bus;
    stream::Feeder feeder(audio_ring::in_process(4096).value().second, dsd_codec::pack::Pcm{2, 16}, 48000, 1024);
    ASSERT_TRUE((*isoc)->feedback(c.bus, feeder));
    ASSERT_EQ(interface->read_starts.size(), Isoc::feedback_slots);
    for (std::size_t k = 0; k < Isoc::feedback_slots; ++k) {
        EXPECT_EQ(interface->read_starts[k], c.first_read + 8 * k) << "read " << k;
    }
}

// The expected start is the first grid frame more than 8 frames past the bus. Data at 116 puts the
// grid at 108, 116, 124: from bus 107, 116 is 9 ahead and is taken, but from 108 it is only 8
// ahead, so 124 is. The grid also runs backwards from the data, as 172 - 48 = 124 shows. With no
// data queued, the start is the bus frame plus 16.
INSTANTIATE_TEST_SUITE_P(Isoc, FeedbackStart,
                         testing::Values(AlignCase{116, 100, 116},  // same bus frame as the first fill
                                         AlignCase{116, 101, 116},  // the bus moved on meanwhile
                                         AlignCase{116, 107, 116}, AlignCase{116, 108, 124},
                                         AlignCase{172, 110, 124},  // data queued far ahead
                                         AlignCase{std::nullopt, 100, 116}));

TEST(Isoc, EndpointMissingFromTheSettingIsNoDac) {
    Host host;
    auto link = std::make_shared<dac::Link>(host, 1, capabilities(), dac::Open{});
    auto setting = link->capabilities.output().settings.front();
    // Neither pipe of the interface is endpoint 2, so create has to fail instead of picking
    // another pipe.
    setting.endpoint = 0x02;
    auto isoc = Isoc::create(*link, std::make_shared<WedgedInterface>(host.time), setting);
    ASSERT_FALSE(isoc);
    EXPECT_EQ(isoc.error().kind, dac::UsbError::Kind::NoDac);
}

}  // namespace
}  // namespace usb_engine::isoc
