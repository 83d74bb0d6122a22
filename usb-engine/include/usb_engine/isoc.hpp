#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "uac2/descriptor.hpp"
#include "usb_engine/dac/error.hpp"
#include "usb_engine/dac/link.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/stream/feeder.hpp"

// The bus side of a stream: the data and feedback pipes of the streaming interface, the
// transfer slots with their buffers and packet lists, and the completion queue that
// delivers their completions on the stream thread. Created, used and dropped on that thread only.
namespace usb_engine::isoc {

enum class SlotState : std::uint8_t { idle, in_flight, done };

class Isoc final : public stream::IsoPipe {
public:
    static constexpr std::size_t feedback_slots = 4;
    static constexpr std::size_t feedback_bytes = 256;

    // The pipes of the setting's endpoints on an interface at that setting.
    static dac::Result<std::unique_ptr<Isoc>> create(dac::Link& link, std::shared_ptr<host::Interface> interface,
                                                       const uac2::Setting& setting);
    // Drains the transfers in flight: aborted after 150 ms, given up after 1 s.
    ~Isoc() override;

    dac::Result<std::uint64_t> bus_frame() override;
    // The buffer of the slot the next `submit` takes.
    std::span<std::uint8_t> buffer() override;
    dac::Result<void> submit(std::uint64_t frame_start, std::span<const std::uint16_t> sizes,
                               std::span<const std::uint8_t> data) override;

    bool any_data_slot_free() const noexcept;
    // Counts the bad packets of completed transfers and frees their slots; Unplugged when
    // one of them says the device is gone.
    dac::Result<void> reap(stream::Shared& shared) noexcept;
    // Hands finished feedback to the feeder and queues the feedback slots again.
    dac::Result<void> feedback(std::uint64_t bus_frame, stream::Feeder& feeder) noexcept;
    // Delivers at most one completion; true when one came.
    bool wait(std::chrono::nanoseconds timeout) { return completions_->wait(timeout); }

    bool has_feedback() const noexcept { return feedback_pipe_.has_value(); }
    unsigned feedback_packets() const noexcept { return feedback_packets_; }
    std::uint64_t feedback_frames() const noexcept { return feedback_frames_; }

    struct DataSlot {
        std::vector<std::uint8_t> buffer;
        std::array<host::IsochPacket, stream::packets_per_transfer> packets{};
        SlotState state = SlotState::idle;
        host::Result<void> result;
    };
    struct FeedbackSlot {
        std::array<std::uint8_t, feedback_bytes> buffer{};
        std::array<host::IsochPacket, stream::packets_per_transfer> packets{};
        SlotState state = SlotState::idle;
        host::Result<void> result;
    };
    // The memory that transfers in flight use, kept apart so that it can outlive us.
    struct Slots {
        std::array<DataSlot, stream::transfers_queued> data;
        std::array<FeedbackSlot, feedback_slots> feedback;
    };

private:
    DataSlot* idle_slot() noexcept;
    Isoc(dac::Link& link, std::shared_ptr<host::Interface> interface) : link_(link), interface_(std::move(interface)) {}
    bool in_flight() const noexcept;

    dac::Link& link_;
    std::shared_ptr<host::Interface> interface_;
    std::uint8_t data_pipe_ = 0;
    std::optional<std::uint8_t> feedback_pipe_;
    unsigned feedback_packets_ = 0;
    std::uint64_t feedback_frames_ = 0;
    std::uint64_t next_feedback_frame_ = 0;
    // The start of the last data transfer handed to the bus, none before the first.
    std::optional<std::uint64_t> data_frame_;
    std::shared_ptr<Slots> slots_;
    std::unique_ptr<host::CompletionQueue> completions_;
};

}  // namespace usb_engine::isoc
