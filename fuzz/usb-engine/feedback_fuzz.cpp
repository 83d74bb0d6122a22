// The DAC's explicit feedback is whatever 32-bit values the device sends: between the
// stream's own transfers and ring writes, the input feeds the packetizer any values on a
// setting the capability rules can choose (a ladder rate, a PCM or DSD wire, a packet
// size that carries a microframe's frames). A value is taken only within 1 % of the nominal
// step; no packet may exceed the endpoint's size or cut a frame, a transfer's data is its
// packets' bytes, and no more frames are counted sent than went into the ring.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_ring/ring.hpp"
#include "fuzz_input.hpp"
#include "uac2/replies.hpp"
#include "usb_engine/stream/feeder.hpp"

namespace {

using namespace usb_engine;

using fuzz::Input;

// Takes every transfer and checks its shape.
struct Pipe final : stream::IsoPipe {
    std::uint64_t bus = 0x4000;
    std::uint32_t max_packet = 0;
    std::uint32_t frame_size = 0;

    dac::Result<std::uint64_t> bus_frame() override { return bus; }
    dac::Result<void> submit(std::uint64_t, std::span<const std::uint16_t> sizes,
                             std::span<const std::uint8_t> data) override {
        std::size_t total = 0;
        for (const auto size : sizes) {
            if (size > max_packet || size % frame_size != 0) __builtin_trap();
            total += size;
        }
        if (total != data.size()) __builtin_trap();
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const auto rate = uac2::replies::rate_ladder[in.byte() % uac2::replies::rate_ladder.size()];
    dsd_codec::pack::Wire wire;
    switch (in.byte() % 5) {
    case 0: wire = dsd_codec::pack::DsdU32Be{}; break;
    case 1: wire = dsd_codec::pack::DsdU32Le{}; break;
    case 2: wire = dsd_codec::pack::Pcm{2, 16}; break;
    case 3: wire = dsd_codec::pack::Pcm{3, 24}; break;
    default: wire = dsd_codec::pack::Pcm{4, 32}; break;
    }
    Pipe pipe;
    pipe.frame_size = dsd_codec::pack::frame_size(wire);
    // The rules choose a setting only when a microframe's frames fit its packets.
    const std::uint32_t least = pipe.frame_size * ((rate + 7999) / 8000);
    pipe.max_packet = least + in.byte();
    auto ends = audio_ring::in_process(1 << 14);
    if (!ends) __builtin_trap();
    auto& [producer, consumer] = *ends;
    stream::Feeder feeder(std::move(consumer), wire, rate, pipe.max_packet);
    stream::Shared shared;
    const std::uint32_t nominal = feeder.nominal_step();
    std::uint64_t written = 0;
    static const std::vector<std::uint8_t> bytes(1 << 14);

    while (!in.empty()) {
        switch (in.byte() % 4) {
        case 0: {
            const std::uint32_t value = in.number(4);
            const std::uint64_t off = value > nominal ? value - nominal : nominal - value;
            if (feeder.feedback(value) != (off <= nominal / 100)) __builtin_trap();
            if (feeder.step() > nominal + nominal / 100 || feeder.step() < nominal - nominal / 100) __builtin_trap();
            break;
        }
        case 1:
            if (!feeder.fill(pipe, shared)) __builtin_trap();
            pipe.bus += stream::frames_per_transfer;
            break;
        case 2: {
            const auto took = producer.write(std::span(bytes).first(in.number(2) % bytes.size()));
            written += took;
            break;
        }
        case 3:
            feeder.stop();
            break;
        }
    }
    if (shared.frames.load() > written / pipe.frame_size) __builtin_trap();
    return 0;
}
