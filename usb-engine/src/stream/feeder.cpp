/*
 * Builds isochronous transfers for the DAC: it picks the bus frame, sizes the packets from the
 * current step, fills them with silence and ring data, and submits them. feedback adjusts the step
 * that the next fill uses. This state has no lock, so both calls must not run at once.
 */
#include "usb_engine/stream/feeder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "uac2/descriptor.hpp"

namespace usb_engine::stream {

namespace {

// Frames per microframe in 16.16 fixed point. A rate of 44100 gives 361267, about 5.5125 frames.
std::uint32_t nominal(std::uint32_t rate) {
    const std::uint64_t step = (std::uint64_t{rate} << 16) / uac2::microframes_per_second;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(step, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Feeder::Feeder(audio_ring::Consumer reader, const dsd_codec::pack::Wire& wire, std::uint32_t rate,
               std::uint32_t max_packet_bytes)
    : reader_(std::move(reader)),
      nominal_step_(nominal(rate)),
      step_(nominal_step_),
      frame_size_(dsd_codec::pack::frame_size(wire)),
      max_frames_(max_packet_bytes / std::clamp<std::uint32_t>(frame_size_, 1, 255)),
      silence_(dsd_codec::pack::silence(wire)),
      lead_in_(std::uint64_t{frame_size_} * rate),
      buffer_(packets_per_transfer * std::size_t{max_packet_bytes}, 0) {}

bool Feeder::feedback(std::uint32_t step) noexcept {
    const std::uint64_t off = step > nominal_step_ ? step - nominal_step_ : nominal_step_ - step;
    // Measured against the nominal step, not the last one, so small changes can't add up beyond
    // 1%. At 48000 the nominal is 393216 and the limit 3932 either way.
    if (off > nominal_step_ / 100) return false;
    step_ = step;
    return true;
}

dac::Result<void> Feeder::fill(IsoPipe& pipe, Shared& shared) {
    auto bus = pipe.bus_frame();
    if (!bus) return std::unexpected(bus.error());
    const std::uint64_t b = *bus;

    // Skipped for the first transfers_queued fills, when the queue is still building up and would
    // look too low.
    if (fills_ >= transfers_queued) {
        shared.lower_queue(scheduled_ && next_frame_ > b ? next_frame_ - b : 0);
    } else {
        ++fills_;
    }

    std::uint64_t start = b + 16;
    // Carries on without a gap if the next frame is at least 2 ahead. With b at 100, 102 is kept,
    // but 101 restarts at 116.
    if (scheduled_ && next_frame_ >= b + 2) {
        start = next_frame_;
    } else if (scheduled_) {
        shared.gaps.fetch_add(1, std::memory_order_relaxed);
    }
    next_frame_ = start + frames_per_transfer;
    scheduled_ = true;

    std::size_t total = 0;
    for (auto& size : sizes_) {
        const std::uint64_t whole = std::min<std::uint64_t>(std::uint64_t{step_} + fraction_,
                                                            std::numeric_limits<std::uint32_t>::max());
        const std::uint32_t frames = std::min<std::uint32_t>(static_cast<std::uint32_t>(whole >> 16), max_frames_);
        size = static_cast<std::uint16_t>(std::min<std::uint64_t>(std::uint64_t{frames} * frame_size_, 65535));
        // The remainder carries into the next packet, also across transfers. At 44100 the first
        // packets hold 5 and 6 frames.
        fraction_ = static_cast<std::uint32_t>(whole & 0xffff);
        total += size;
    }

    // Straight into the pipe's own buffer where it has one: one copy less per byte.
    std::span<std::uint8_t> target = pipe.buffer();
    if (target.size() < total) target = buffer_;

    // Lead-in silence first; while stopping, nothing but silence.
    std::size_t silent = total;
    if (!stopping_) {
        silent = static_cast<std::size_t>(std::min<std::uint64_t>(total, lead_in_));
        lead_in_ -= silent;
    }
    std::memset(target.data(), silence_, silent);
    const std::size_t asked = total - silent;
    std::size_t read = 0;
    if (asked > 0) read = reader_.read(target.data() + silent, asked, frame_size_);
    std::memset(target.data() + silent + read, silence_, asked - read);

    // Counted when data returns after a shortage, so a long one counts once and the end of a
    // stream not at all.
    if (read > 0 && short_) shared.underruns.fetch_add(1, std::memory_order_relaxed);
    started_ = started_ || read > 0;
    short_ = started_ && read < asked;
    shared.frames.fetch_add(read / frame_size_, std::memory_order_relaxed);

    const std::span<const std::uint8_t> data(target.data(), total);
    auto sent = pipe.submit(start, sizes_, data);
    if (sent || sent.error().kind != dac::UsbError::Kind::Late) return sent;

    // Too late for the bus: once more, 16 ms ahead of it.
    shared.gaps.fetch_add(1, std::memory_order_relaxed);
    bus = pipe.bus_frame();
    if (!bus) return std::unexpected(bus.error());
    // The same data goes out again, as the ring has already given it up. Later transfers follow
    // the new start.
    next_frame_ = *bus + 16 + frames_per_transfer;
    return pipe.submit(*bus + 16, sizes_, data);
}

}  // namespace usb_engine::stream
