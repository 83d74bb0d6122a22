#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_ring/ring.hpp"
#include "dsd_codec/wire.hpp"
#include "usb_engine/dac/error.hpp"
#include "usb_engine/stream/stream.hpp"

namespace usb_engine::stream {

inline constexpr std::size_t packets_per_transfer = 64;  // 8 bus frames of 8 microframes
inline constexpr std::uint64_t frames_per_transfer = 8;  // bus frames
inline constexpr std::size_t transfers_queued = 8;

// Where the feeder sends its transfers.
class IsoPipe {
public:
    virtual ~IsoPipe() = default;
    virtual dac::Result<std::uint64_t> bus_frame() = 0;
    // Where the next transfer's data may be written so that `submit` needn't copy it;
    // empty when the pipe has no such place.
    virtual std::span<std::uint8_t> buffer() { return {}; }
    // One transfer of the packets' sizes, the data being their bytes back to back.
    virtual dac::Result<void> submit(std::uint64_t frame_start, std::span<const std::uint16_t> sizes,
                                       std::span<const std::uint8_t> data) = 0;
};

// The stream thread's packetizer: packet sizes from the rate and the DAC's feedback, the
// bytes from the ring, silence for the first second, when the ring runs dry and after a
// stop. Everything it needs is allocated here; `fill` allocates nothing.
class Feeder {
public:
    Feeder(audio_ring::Consumer reader, const dsd_codec::pack::Wire& wire, std::uint32_t rate,
           std::uint32_t max_packet_bytes);

    // Prepares and submits the next transfer.
    dac::Result<void> fill(IsoPipe& pipe, Shared& shared);

    // A feedback value (16.16 frames per microframe); taken when within 1 % of the
    // nominal step.
    bool feedback(std::uint32_t step) noexcept;

    // From now on every transfer is silence.
    void stop() noexcept { stopping_ = true; }

    std::uint32_t nominal_step() const noexcept { return nominal_step_; }
    std::uint32_t step() const noexcept { return step_; }
    audio_ring::Consumer& reader() noexcept { return reader_; }

private:
    audio_ring::Consumer reader_;
    bool scheduled_ = false;
    std::uint64_t next_frame_ = 0;
    std::uint32_t nominal_step_;
    std::uint32_t step_;
    std::uint32_t fraction_ = 0;
    std::uint32_t frame_size_;
    std::uint32_t max_frames_;
    std::uint8_t silence_;
    std::uint64_t lead_in_;  // bytes of silence still to send before ring data
    unsigned fills_ = 0;
    bool stopping_ = false;
    bool started_ = false;
    bool short_ = false;
    std::array<std::uint16_t, packets_per_transfer> sizes_{};
    std::vector<std::uint8_t> buffer_;
};

}  // namespace usb_engine::stream
