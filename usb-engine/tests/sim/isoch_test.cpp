/*
 * Streams audio into the simulated DAC over isochronous transfers and checks what reaches it, when
 * completions arrive and how faults show. Driver does the setup, then keeps its slots queued; its
 * callbacks run inside queue->wait() on the waiting thread, free their slot and, for feedback,
 * correct the packet size. A slot's buffers belong to the transfer until its callback has run. A
 * test that calls submit() itself first sets next_frame a little ahead of the current bus frame,
 * while run() chooses it. Bus frames last 1 ms and hold eight microframes with one data packet
 * each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

#include "fixture.hpp"

namespace usb_engine::sim::test {
namespace {

using namespace std::chrono_literals;
using host::IsochPacket;

// 64 packets at one per microframe cover 8 bus frames, or 8 ms. submit() moves next_frame on by 8,
// so the two must change together.
constexpr std::size_t entries = 64;
// A status no completion gives, to tell packets that were not filled in yet.
constexpr Status unfilled = Status::interrupted;

std::uint32_t nominal_step(std::uint32_t rate) {
    return static_cast<std::uint32_t>(std::uint64_t{rate} * 65536 / 8000);
}

// A small driver: the DAC captured at a rate, its streaming interface at alternate
// setting 1 (16-bit PCM, 4-byte frames), eight transfers of 64 packets kept queued.
struct Driver {
    // The order matters. The system's driver keeps the interfaces busy until the capture, the
    // interface must be open before its setting is chosen, and the pipes can be looked up just
    // after setting 1 is chosen, since setting 0 has none.
    explicit Driver(Fixture& fixture, std::uint32_t rate = 44100) : f(fixture) {
        device = f.capture();
        EXPECT_TRUE(set_rate(*device, rate));
        interface = f.interface(*device, streaming);
        EXPECT_TRUE(interface->open());
        EXPECT_TRUE(interface->set_alternate(1));
        auto made = interface->create_completion_queue();
        EXPECT_TRUE(made);
        queue = std::move(*made);
        // Pipes are numbered from 1, so a pipe left at 0 was not found. They are told apart by
        // direction, not by number: data goes out and feedback comes in.
        const auto count = interface->num_endpoints().value_or(0);
        for (std::uint8_t pipe = 1; pipe <= count; ++pipe) {
            const auto props = interface->pipe_properties(pipe);
            if (props && props->type == host::TransferType::isochronous) {
                (props->direction == host::Direction::out ? data_pipe : feedback_pipe) = pipe;
            }
        }
        step = nominal_step(rate);
        for (auto& slot : slots) slot.packets.resize(entries);
        feedback_packets.resize(8);
    }

    std::uint64_t bus_frame() { return interface->bus_frame_number().value_or(0); }

    void submit(std::size_t index) {
        auto& slot = slots[index];
        std::size_t total = 0;
        for (auto& packet : slot.packets) {
            // The part of a frame that doesn't fit is carried to the next packet. At 44100 the
            // first packet has w = 361267, so 5 frames (20 bytes) with 33587 left over; the second
            // has w = 394854, so 6 frames (24 bytes) with 1638 left. `fraction` also lives on
            // between transfers, which keeps the average rate exact.
            const std::uint32_t w = step + fraction;
            fraction = w & 0xffff;
            packet = IsochPacket{.status = unfilled, .requested = static_cast<std::uint16_t>((w >> 16) * 4), .actual = 0};
            total += packet.requested;
        }
        slot.data.resize(total);
        // The counting pattern runs on from transfer to transfer and wraps after 255, so a lost,
        // repeated or swapped packet shows up when the recording is compared.
        for (auto* byte = slot.data.data(); byte != slot.data.data() + total; ++byte) *byte = pattern++;
        slot.busy = true;
        const auto result = interface->write_isoch(
            data_pipe, slot.data, next_frame, slot.packets,
            [this, index](host::Result<void> result) {
                // Runs within queue->wait(), on the thread that also calls submit(), so the slot
                // needs no lock. It captures `this`, so the Driver must still exist whenever the
                // queue is waited on.
                slots[index].busy = false;
                slots[index].result = result;
                ++completions;
            });
        ASSERT_TRUE(result) << std::hex << result.error().code;
        // Appended after the transfer was accepted, so `sent` holds just what the DAC can be
        // expected to receive.
        sent.insert(sent.end(), slot.data.begin(), slot.data.end());
        next_frame += 8;
    }

    // Asks for eight 4-byte feedback values in one transfer, starting two bus frames ahead because
    // a transfer for the current frame is too late. `feedback_busy` keeps run() from reusing the
    // one shared buffer while the transfer is under way.
    void read_feedback() {
        feedback_busy = true;
        for (auto& packet : feedback_packets) packet = IsochPacket{.status = Status::success, .requested = 4, .actual = 0};
        const auto result = interface->read_isoch(
            feedback_pipe, feedback_buffer, bus_frame() + 2, feedback_packets,
            [this](host::Result<void> result) {
                feedback_busy = false;
                // A failed transfer leaves `step` as it was, so streaming goes on at the last
                // known rate.
                if (!result) return;
                for (std::size_t i = 0; i < feedback_packets.size(); ++i) {
                    // Packets without a full value are skipped. Packet i has its bytes at 4 * i,
                    // whatever the others brought, and the last full one decides: 0x33, 0x83,
                    // 0x05, 0x00 is 361267.
                    if (feedback_packets[i].actual != 4) continue;
                    const auto* b = &feedback_buffer[4 * i];
                    step = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
                }
            });
        ASSERT_TRUE(result);
    }

    // Streams for `duration`, then lets the queued transfers finish.
    void run(std::chrono::nanoseconds duration, bool follow_feedback) {
        // A next_frame of 0 means that no start was chosen yet. A later run() would go on from
        // where the last one ended.
        if (next_frame == 0) next_frame = bus_frame() + 4;
        const auto end = f.clock.now() + duration;
        while (f.clock.now() < end) {
            // The first pass queues all eight slots, 64 ms of audio. After that, each pass refills
            // those that a completion has freed, in slot order.
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (!slots[i].busy) submit(i);
            }
            if (follow_feedback && !feedback_busy) read_feedback();
            // The result isn't needed: a wait that times out leads back to the time check, and a
            // completion has already updated the slots.
            queue->wait(100ms);
        }
        drain();
    }

    // Submits nothing new, and fails the test if a whole second brings no completion. After it no
    // callback holding `this` is pending, so the Driver can be destroyed.
    void drain() {
        while (feedback_busy || std::ranges::any_of(slots, [](const Slot& s) { return s.busy; })) {
            ASSERT_TRUE(queue->wait(1s));
        }
    }

    struct Slot {
        std::vector<std::uint8_t> data;
        std::vector<IsochPacket> packets;
        bool busy = false;
        // Starts out as success, so it says something about the transfer only once `busy` is false
        // again.
        host::Result<void> result;
    };

    // The Driver borrows the fixture, which must outlive it.
    Fixture& f;
    std::shared_ptr<host::Device> device;
    std::shared_ptr<host::Interface> interface;
    std::unique_ptr<host::CompletionQueue> queue;
    std::uint8_t data_pipe = 0;
    std::uint8_t feedback_pipe = 0;
    std::array<Slot, 8> slots;
    std::array<std::uint8_t, 32> feedback_buffer{};
    std::vector<IsochPacket> feedback_packets;
    bool feedback_busy = false;
    std::uint64_t next_frame = 0;
    // 16.16 frames per microframe: the nominal rate at first, then whatever the last feedback
    // said.
    std::uint32_t step = 0;
    std::uint32_t fraction = 0;
    std::uint8_t pattern = 0;
    std::vector<std::uint8_t> sent;
    unsigned completions = 0;
};

TEST(SimIsoch, FeedbackIsTheRateTheDriftImplies) {
    struct Case {
        std::uint32_t rate;
        double ppm;
        std::uint32_t feedback;
    };
    const Case cases[] = {
        {44100, 0, 361267},    // 5.5125 frames per microframe, rounded
        {44100, 100, 361303},  // 44104.41 Hz
        {96000, -250, 786235}, // 95976 Hz
    };
    for (const auto& c : cases) {
        DacConfig config;
        config.drift_ppm = c.ppm;
        Fixture f(config);
        Driver d(f, c.rate);
        // The value is checked twice: as the DAC states it here, and below as Driver decodes it
        // from the feedback pipe.
        EXPECT_EQ(f.dac->feedback_value(), c.feedback);
        d.read_feedback();
        d.drain();
        EXPECT_EQ(d.step, c.feedback) << c.rate << " " << c.ppm;
    }
}

TEST(SimIsoch, PacketsFollowingTheFeedbackKeepTheFifo) {
    // Nominal packets would run a 4 ms FIFO out within 14 s at 150 ppm.
    struct Case {
        double ppm;
        std::chrono::seconds duration;
    };
    // Drift in both directions, and none: a fast DAC clock would empty the FIFO and a slow one
    // would fill it, unless the packets follow.
    for (const auto [ppm, duration] : {Case{150, 60s}, Case{-150, 20s}, Case{0, 20s}}) {
        DacConfig config;
        config.drift_ppm = ppm;
        Fixture f(config);
        Driver d(f);
        d.run(duration, true);
        const auto stats = f.dac->stats();
        EXPECT_EQ(stats.underflows, 0u) << ppm;
        EXPECT_EQ(stats.overflows, 0u) << ppm;
        EXPECT_EQ(stats.bad_packets, 0u);
        EXPECT_EQ(stats.frames * 4, d.sent.size());
        // The duration is in whole seconds and a second has 8000 microframes, so 60 s needs at
        // least 480000 packets. There are more, as the transfers still queued at the end are
        // played too.
        EXPECT_GE(stats.packets, static_cast<std::uint64_t>(duration.count()) * 8000);
        // The packet count gives the time streamed and the drift gives the true rate: 480000
        // packets at 150 ppm are 60 s at 44106.615 Hz, about 2646397 frames. The slack of 200
        // frames is about 4.5 ms of audio.
        const double expected = 44100.0 * (1 + ppm / 1e6) * stats.packets / 8000;
        EXPECT_NEAR(static_cast<double>(stats.played), expected, 200) << ppm;
    }
}

TEST(SimIsoch, NominalPacketsAgainstADriftingClockRunTheFifoOut) {
    struct Case {
        double ppm;
        bool underflows;  // the DAC plays faster than it gets
    };
    for (const auto& c : {Case{300, true}, Case{-300, false}}) {
        DacConfig config;
        config.drift_ppm = c.ppm;
        Fixture f(config);
        Driver d(f);
        // Without feedback `step` stays nominal. Over 20 s, 300 ppm adds up to 44100 * 20 *
        // 0.0003, about 265 frames or 6 ms, which is more than the 4 ms FIFO can absorb.
        d.run(20s, false);
        const auto stats = f.dac->stats();
        EXPECT_EQ(stats.underflows > 0, c.underflows) << c.ppm;
        EXPECT_EQ(stats.overflows > 0, !c.underflows) << c.ppm;
    }
}

TEST(SimIsoch, RecordsEveryByteInOrder) {
    // The process id keeps test processes that run at the same time from writing to the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("usb_sim_recording_" + std::to_string(::getpid()) + ".bin");
    for (const bool to_file : {false, true}) {
        DacConfig config;
        if (to_file) config.record_file = path.string();
        Fixture f(config);
        Driver d(f);
        d.run(100ms, false);
        const auto recording = f.dac->recording();
        EXPECT_EQ(recording.bytes, d.sent);
        // run() drains the queue, so the recording has to consist of whole transfers of 64
        // packets.
        ASSERT_EQ(recording.packets.size() % entries, 0u);
        ASSERT_FALSE(recording.packets.empty());
        // 5 or 6 frames a packet at 44100 Hz, one packet per microframe without a hole.
        for (std::size_t i = 0; i < recording.packets.size(); ++i) {
            const auto& packet = recording.packets[i];
            EXPECT_TRUE(packet.size == 20 || packet.size == 24) << i;
            EXPECT_EQ(packet.microframe, recording.packets[0].microframe + i);
        }
        // The second packet's bytes begin where the first one ends: a first packet of 20 bytes
        // puts them at offset 20 of what was sent.
        EXPECT_EQ(recording.packet_bytes(recording.packets[1])[0], d.sent[recording.packets[0].size]);
        if (to_file) {
            const auto read = read_recording(path.string());
            ASSERT_TRUE(read);
            EXPECT_EQ(read->bytes, d.sent);
            EXPECT_EQ(read->packets.size(), recording.packets.size());
        }
    }
    std::filesystem::remove(path);
}

// Read by another process, a recording file holds every packet of a stream once the stream
// has ended (its interface back at alternate setting 0), while the DAC lives on.
TEST(SimIsoch, ARecordingFileIsWholeOnDiskOnceTheStreamEnds) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("usb_sim_ended_" + std::to_string(::getpid()) + ".bin");
    DacConfig config;
    config.record_file = path.string();
    Fixture f(config);
    Driver d(f);
    d.run(100ms, false);
    // Ends the stream while Driver and DAC still exist, so the file has to be complete without
    // help from their destructors.
    ASSERT_TRUE(d.interface->set_alternate(0));
    const auto read = read_recording(path.string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bytes, d.sent);
    std::filesystem::remove(path);
}

TEST(SimIsoch, PipesAreTheEndpointsOfTheCurrentSetting) {
    struct Case {
        bool feedback;
        std::uint8_t alternate;
        std::vector<host::PipeProperties> pipes;
    };
    using host::Direction;
    using host::TransferType;
    // An interface at setting 0 has no pipes. Otherwise the OUT pipe comes first and the feedback
    // pipe, if there is one, second.
    const Case cases[] = {
        {true, 0, {}},
        {true, 1, {{Direction::out, 1, TransferType::isochronous, 1024, 1},
                   {Direction::in, 1, TransferType::isochronous, 4, 4}}},
        // Raw DSD: two transactions of 768 bytes per microframe.
        {true, 4, {{Direction::out, 1, TransferType::isochronous, 1536, 1},
                   {Direction::in, 1, TransferType::isochronous, 4, 4}}},
        {false, 2, {{Direction::out, 1, TransferType::isochronous, 1024, 1}}},
    };
    for (const auto& c : cases) {
        auto dac = uac2::testing::typical();
        if (!c.feedback) {
            for (auto& alt : dac.alts) alt.feedback.reset();
        }
        DacConfig config;
        config.descriptor = uac2::testing::configuration(dac);
        Fixture f(config);
        auto device = f.capture();
        auto interface = f.interface(*device, streaming);
        ASSERT_TRUE(interface->open());
        ASSERT_TRUE(interface->set_alternate(c.alternate));
        ASSERT_EQ(interface->num_endpoints(), c.pipes.size());
        for (std::uint8_t pipe = 1; pipe <= c.pipes.size(); ++pipe) {
            const auto props = interface->pipe_properties(pipe);
            ASSERT_TRUE(props);
            const auto& want = c.pipes[pipe - 1];
            EXPECT_EQ(props->direction, want.direction);
            EXPECT_EQ(props->number, want.number);
            EXPECT_EQ(props->type, want.type);
            EXPECT_EQ(props->max_packet_bytes, want.max_packet_bytes) << int(c.alternate);
            EXPECT_EQ(props->interval, want.interval);
        }
        // One past the last pipe is refused. For setting 0 that is pipe 1 itself.
        EXPECT_EQ(interface->pipe_properties(static_cast<std::uint8_t>(c.pipes.size() + 1)).error().status,
                  Status::invalid_argument);
    }
}

TEST(SimIsoch, FeedbackEntriesSpanTheirServiceInterval) {
    Fixture f;
    Driver d(f);
    const auto props = d.interface->pipe_properties(d.feedback_pipe);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->interval, 4);  // one packet per 8 microframes
    EXPECT_EQ(props->max_packet_bytes, 4u);
    // An interval of 4 means 2^(4 - 1) = 8 microframes, so each feedback packet takes a whole bus
    // frame and the eight of them end at start + 8.
    const auto start = d.bus_frame() + 2;
    std::array<std::uint8_t, 32> buffer{};
    std::vector<IsochPacket> packets(8, IsochPacket{.status = unfilled, .requested = 4, .actual = 0});
    std::optional<std::chrono::nanoseconds> done_at;
    ASSERT_TRUE(d.interface->read_isoch(d.feedback_pipe, buffer, start, packets,
                                        [&](host::Result<void>) { done_at = f.clock.now(); }));
    ASSERT_TRUE(d.queue->wait(1s));
    // Completed when the bus frame after its eighth had begun.
    EXPECT_EQ(d.bus_frame(), start + 8);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].status, Status::success);
        EXPECT_EQ(packets[i].actual, 4);
        EXPECT_EQ(std::vector(buffer.begin() + 4 * i, buffer.begin() + 4 * i + 4), le(361267, 4));
    }
}

TEST(SimIsoch, CompletionsArriveOnlyInsideTheWait) {
    Fixture f;
    Driver d(f);
    d.next_frame = d.bus_frame() + 2;
    d.submit(0);
    // The transfer starts within 2 ms and lasts 8 ms, so its completion is long due. Even then
    // neither the callback nor the packet list may change before the thread waits on the queue.
    f.clock.sleep_for(50ms);  // well past the transfer's end
    EXPECT_EQ(d.completions, 0u);
    EXPECT_EQ(d.slots[0].packets[0].status, unfilled);
    EXPECT_EQ(d.slots[0].packets[0].actual, 0);
    // A zero wait delivers a completion that is already due without letting time pass.
    ASSERT_TRUE(d.queue->wait(0ns));
    EXPECT_EQ(d.completions, 1u);
    EXPECT_TRUE(d.slots[0].result);
    EXPECT_EQ(d.slots[0].packets[0].status, Status::success);
    EXPECT_EQ(d.slots[0].packets[0].actual, d.slots[0].packets[0].requested);
    EXPECT_FALSE(d.queue->wait(10ms));
}

TEST(SimIsoch, RefusesTransfersOutsideTheirTimeAndShape) {
    Fixture f;
    Driver d(f);
    std::vector<std::uint8_t> data(entries * 24);
    std::vector<IsochPacket> packets(entries, IsochPacket{.status = Status::success, .requested = 24, .actual = 0});
    // The lambda takes `data` and `packets` by reference, so the changes made to them between the
    // calls below shape the next write.
    auto write = [&](std::uint64_t frame) {
        return d.interface->write_isoch(d.data_pipe, data, frame, packets, [](host::Result<void>) {});
    };
    const auto now = d.bus_frame();
    EXPECT_EQ(write(now).error().status, Status::too_late);
    // A start can be neither the current frame nor more than a thousand frames ahead.
    EXPECT_EQ(write(now + 1001).error().status, Status::too_early);
    // Makes one timely submit fail as if it came too late. The same call succeeds right after, so
    // a caller may simply try again.
    f.dac->fail_submits(1);
    EXPECT_EQ(write(now + 2).error().status, Status::too_late);
    EXPECT_TRUE(write(now + 2));
    packets[3].requested = 1025;  // more than wMaxPacketSize
    EXPECT_EQ(write(now + 10).error().status, Status::invalid_argument);
    packets[3].requested = 24;
    // 100 bytes are far less than the 64 * 24 = 1536 that the packet list asks for.
    data.resize(100);
    EXPECT_EQ(write(now + 10).error().status, Status::invalid_argument);
    EXPECT_EQ(d.interface->write_isoch(d.feedback_pipe, data, now + 10, packets, {}).error().status,
              Status::invalid_argument);  // an IN pipe
    EXPECT_EQ(d.interface->pipe_properties(9).error().status, Status::invalid_argument);
    // The data gets its full size back, so that the missing queue is the one thing left to refuse.
    d.queue.reset();
    data.resize(entries * 24);
    EXPECT_EQ(write(now + 10).error().status, Status::no_completion_queue);
}

TEST(SimIsoch, BadPacketsFailOnTheBusAndNeverReachTheDac) {
    Fixture f;
    Driver d(f);
    f.dac->bad_packets(3);
    d.next_frame = d.bus_frame() + 2;
    d.submit(0);
    d.drain();
    // The transfer as a whole succeeds although three packets failed. Such losses show in the
    // status of the single packets, where `actual` is 0.
    EXPECT_TRUE(d.slots[0].result);
    for (std::size_t i = 0; i < entries; ++i) {
        EXPECT_EQ(d.slots[0].packets[i].status, i < 3 ? Status::io : Status::success) << i;
        EXPECT_EQ(d.slots[0].packets[i].actual, i < 3 ? 0 : d.slots[0].packets[i].requested);
    }
    EXPECT_EQ(f.dac->recording().packets.size(), entries - 3);
}

TEST(SimIsoch, AbortEndsTransfersPartWay) {
    Fixture f;
    Driver d(f);
    d.next_frame = d.bus_frame() + 2;
    d.submit(0);
    d.submit(1);
    // 4 ms into the first transfer: its 33rd packet is going out.
    f.clock.sleep_for(6ms);
    ASSERT_TRUE(d.interface->abort_pipe(d.data_pipe));
    d.drain();
    // Both transfers end as aborted, though the first had partly played: the packets tell how far
    // it got. Indices 0 to 32 went out, which makes the 33 recorded ones, and the second transfer
    // never began.
    for (const auto& slot : {d.slots[0], d.slots[1]}) EXPECT_EQ(slot.result.error().status, Status::aborted);
    EXPECT_EQ(d.slots[0].packets[32].status, Status::success);
    EXPECT_EQ(d.slots[0].packets[33].status, Status::aborted);
    EXPECT_EQ(d.slots[0].packets[33].actual, 0);
    EXPECT_EQ(d.slots[1].packets[0].status, Status::aborted);
    EXPECT_EQ(f.dac->recording().packets.size(), 33u);
}

TEST(SimIsoch, UnplugCompletesTransfersWithNoDevice) {
    Fixture f;
    Driver d(f);
    d.next_frame = d.bus_frame() + 2;
    d.submit(0);
    // drain() blocks this thread, so the unplugging is scheduled on the clock and happens during
    // the wait, after the transfer has begun.
    f.clock.schedule(f.clock.now() + 3ms, [&] { f.dac->unplug(); });
    d.drain();
    EXPECT_EQ(d.slots[0].result.error().status, Status::no_device);
    EXPECT_EQ(d.interface->bus_frame_number().error().status, Status::no_device);
    // The frame number, data and callback would not do for a real transfer either, but a missing
    // device is reported before them.
    EXPECT_EQ(d.interface->write_isoch(d.data_pipe, {}, 0, d.slots[1].packets, {}).error().status,
              Status::no_device);
}

TEST(SimIsoch, CompletionsThatStopNeverComeNotEvenWhenAborted) {
    Fixture f;
    Driver d(f);
    d.next_frame = d.bus_frame() + 2;
    d.submit(0);
    f.dac->stop_completions();
    // drain() can't be used here, as it would fail the test when its wait runs out. The abort
    // succeeds without bringing the completion, so a caller needs a time limit of its own.
    EXPECT_FALSE(d.queue->wait(100ms));
    ASSERT_TRUE(d.interface->abort_pipe(d.data_pipe));
    EXPECT_FALSE(d.queue->wait(1s));
    EXPECT_EQ(d.completions, 0u);
}

TEST(SimIsoch, LateCompletionsComeLate) {
    Fixture f;
    Driver d(f);
    // A bus frame lasts 1 ms, so the delay shows up as 30 more bus frames on top of the 8 the
    // transfer takes.
    f.dac->delay_completions(30ms);
    const auto start = d.bus_frame() + 2;
    d.next_frame = start;
    d.submit(0);
    const auto t0 = f.clock.now();
    ASSERT_TRUE(d.queue->wait(1s));
    // Due when bus frame start + 8 began, then 30 ms late.
    EXPECT_EQ(d.bus_frame(), start + 8 + 30);
    EXPECT_GE(f.clock.now() - t0, 30ms);
}

TEST(SimIsoch, RunsInRealTime) {
    Fixture f(DacConfig{}, Time::real_time);
    // capture() isn't used because its fixed 200 ms may be too short in real time. The loop below
    // looks every 10 ms instead, for 10 s or somewhat more.
    ASSERT_TRUE(f.device()->take_from_system());
    std::shared_ptr<host::Device> device;
    for (int i = 0; i < 1000 && !device; ++i) {  // back after 100 ms, later on a loaded machine
        f.clock.sleep_for(10ms);
        auto list = f.bus.devices();
        if (list && !list->empty()) device = list->front();
    }
    ASSERT_TRUE(device);
    auto interface = f.interface(*device, streaming);
    ASSERT_TRUE(interface->open());
    ASSERT_TRUE(interface->set_alternate(1));
    auto queue = interface->create_completion_queue();
    ASSERT_TRUE(queue);
    std::vector<std::uint8_t> data(entries * 20, 0x5a);
    std::vector<IsochPacket> packets(entries, IsochPacket{.status = Status::success, .requested = 20, .actual = 0});
    std::optional<host::Result<void>> result;
    const auto start = f.clock.now();
    // A loaded machine may stall this thread past the frame it named: then it tries again
    // further on, as the helper does.
    host::Result<void> written = std::unexpected(error(Status::too_late));
    // Another error than too_late ends the loop at once and is shown by the assertion after it.
    // Each try reads the bus frame again and aims 16 ms ahead.
    for (int tries = 0; tries < 10 && !written && written.error().status == Status::too_late; ++tries) {
        written = interface->write_isoch(1, data, *interface->bus_frame_number() + 16, packets,
                                         [&](host::Result<void> done) { result = done; });
    }
    ASSERT_TRUE(written) << std::hex << written.error().code;
    ASSERT_TRUE((*queue)->wait(30s));
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    // 64 packets take 8 ms on the bus, so an earlier completion would mean that the transfer was
    // not paced by real time.
    EXPECT_GE(f.clock.now() - start, 8ms);
    EXPECT_EQ(f.dac->recording().bytes, data);
}

}  // namespace
}  // namespace usb_engine::sim::test

namespace usb_engine::sim::test {
namespace {

// The helper's shape: a stream thread owns the completion queue, its owner sleeps on the
// bus clock, then asks it to stop and joins it.
TEST(SimIsoch, AStreamThreadAndItsOwnerShareVirtualTime) {
    Fixture f;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> streamed_until{0};
    std::promise<void> started;
    std::thread stream([&] {
        // The Driver is created, used and destroyed on this thread alone. What the two threads
        // share is the fixture, the atomics and the promise.
        Driver d(f);
        d.next_frame = d.bus_frame() + 4;
        started.set_value();
        while (!stop) {
            for (std::size_t i = 0; i < d.slots.size(); ++i) {
                if (!d.slots[i].busy) d.submit(i);
            }
            d.queue->wait(100ms);
        }
        // The transfers still queued hold callbacks into `d`, so they have to finish before it
        // goes out of scope.
        d.drain();
        streamed_until = f.clock.now().count();
    });
    // As the helper's start does, wait until the thread has its completion queue.
    started.get_future().wait();
    const auto start = f.clock.now();
    f.clock.sleep_for(2s);
    EXPECT_GE(f.clock.now() - start, 2s);
    // The stream thread sees this after its current wait, which lasts at most 100 ms of virtual
    // time.
    stop = true;
    stream.join();
    EXPECT_GE(streamed_until, std::chrono::nanoseconds(2s).count());
    const auto stats = f.dac->stats();
    // 2 s would be 16000 packets; 14400, or 1.8 s worth, leaves room for starting and stopping.
    EXPECT_GE(stats.packets, 8000u * 18 / 10);
    EXPECT_EQ(stats.underflows, 0u);
}

}  // namespace
}  // namespace usb_engine::sim::test
