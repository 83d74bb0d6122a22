#pragma once

// A simulated USB Audio Class 2 DAC on a simulated bus, behind the host interface.
//
// The device is what its configuration descriptor says: its interfaces, alternate
// settings and endpoints, the clock sources and the feature unit that class requests
// address. It answers the sampling-frequency control (CUR and RANGE of the rates it
// runs at, confirming a new rate at once, after some polls or never), the feature
// unit's volume (master or per channel, in 1/256 dB) and mute controls, and refuses
// everything else with a stall, like a real DAC.
//
// Its isochronous OUT endpoint takes packets at their microframes. Its clock runs at
// the set rate off by `drift_ppm`; it plays from a FIFO that starts once half full and
// counts underflows (no frames when it needed them) and overflows (more than it holds).
// An IN isochronous endpoint answers every service interval with the feedback value
// that its clock implies: frames per microframe in 16.16. Every received packet is
// recorded, byte for byte.
//
// Packets take effect at the moment of their microframe; a transfer completes after its
// last packet's service interval, and its completion goes to the completion queue of the
// interface, to be delivered inside that thread's wait. Test code steers faults
// (unplug, refused requests, late or failing transfers, bad packets, completions that
// stop, a volume that jumps on capture) through `Dac`, at once or at a moment with
// `Clock::schedule`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "uac2/testing/builder.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/sim/clock.hpp"
#include "usb_engine/sim/recording.hpp"

namespace usb_engine::sim {

// The simulated host's failure of that status. Its code, shown in "USB error 0x…", is
// this backend's own number for the status, fixed so that texts compare.
host::Error error(host::Status status);

// When a DAC's clock confirms a newly set rate in GET CUR.
enum class Confirm { at_once, after_polls, never };

enum class VolumeChannels { master, per_channel };

struct FeatureUnit {
    // The channels whose volume control answers: 0 (master), or 1 and 2; none without.
    std::optional<VolumeChannels> volume = VolumeChannels::master;
    bool mute = true;  // a master mute control
    std::int16_t min = -127 * 256;  // 1/256 dB
    std::int16_t max = 0;
    std::int16_t resolution = 128;
    std::int16_t initial = -20 * 256;
    bool muted = false;
    // Bytes answered to GET RANGE volume instead of (1, min, max, resolution).
    std::optional<std::vector<std::uint8_t>> range_reply;
};

// A DAC that comes back from a capture at another volume.
struct VolumeOnCapture {
    std::int16_t value = 0;  // every volume channel, 1/256 dB
    bool sticky = false;     // also ignores SET CUR volume while captured
};

struct DacConfig {
    // The configuration descriptor, every byte of it; by default the builder's typical
    // DAC: PCM 16/2, 24/3, 32/4 and raw DSD, each with a feedback endpoint.
    std::vector<std::uint8_t> descriptor = uac2::testing::configuration(uac2::testing::typical());
    std::uint16_t vendor = 0x1209;
    std::uint16_t product = 0x7a51;
    std::uint16_t release = 0x0100;
    std::optional<std::string> product_name = "Simulated DAC";  // the product string
    host::Speed speed = host::Speed::high;
    std::uint32_t location = 0x00100000;
    // Up to the clock of DSD1024, the most that the typical DSD setting's packets carry.
    std::vector<std::uint32_t> rates = {44100,  48000,  88200,  96000,  176400, 192000,
                                        352800, 384000, 705600, 768000, 1411200};
    // Bytes answered to GET RANGE sampling frequency instead of one subrange per rate.
    std::optional<std::vector<std::uint8_t>> rate_range_reply;
    std::uint32_t rate = 44100;  // the clock's rate at power-up
    Confirm confirm = Confirm::at_once;
    unsigned confirm_polls = 0;  // GET CURs still answering the old rate, for after_polls
    std::optional<FeatureUnit> feature_unit = FeatureUnit{};  // none: no feature unit answers
    std::optional<VolumeOnCapture> volume_on_capture;
    double drift_ppm = 0;  // the clock's deviation from its rate
    std::chrono::nanoseconds fifo = std::chrono::milliseconds(4);  // FIFO depth, in time
    std::chrono::nanoseconds reenumerate_time = std::chrono::milliseconds(100);  // gone meanwhile
    bool captured = false;  // starts without the system's drivers, as a crashed helper left it
    bool record = true;                      // keep every packet received
    std::optional<std::string> record_file;  // record to this file instead of memory
};

enum class Owner { system, captured, absent };

// A class request that the DAC refuses.
struct RequestFault {
    std::optional<std::uint8_t> request_type = std::nullopt;  // bmRequestType; any when none
    std::optional<std::uint8_t> request = std::nullopt;  // bRequest
    std::optional<std::uint8_t> selector = std::nullopt;  // wValue >> 8
    std::optional<std::uint8_t> entity = std::nullopt;  // wIndex >> 8
    host::Status status = host::Status::stalled;
    bool times_out = false;  // blocks for the completion time-out before failing
    unsigned count = ~0u;    // how many matching requests are refused
};

struct Stats {
    std::uint64_t packets = 0;      // received on the data endpoint
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;       // whole audio frames in them
    std::uint64_t bad_packets = 0;  // not a whole number of frames
    std::uint64_t underflows = 0;   // the FIFO ran dry while playing
    std::uint64_t overflows = 0;    // more frames came than the FIFO holds
    std::uint64_t played = 0;       // frames played by the clock, up to the last packet
    std::int64_t fifo_low = 0;      // fewest and most frames in the FIFO at a packet,
    std::int64_t fifo_high = 0;     // since it last started playing
};

namespace detail {
struct Core;
}

// The test's handle on one simulated DAC: its state and its faults.
class Dac {
public:
    explicit Dac(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    Owner owner() const;
    std::uint32_t rate() const;  // the rate the clock runs at
    std::optional<std::int16_t> volume(std::uint8_t channel) const;
    bool muted() const;
    std::uint8_t alternate(std::uint8_t interface) const;
    std::uint32_t feedback_value() const;  // 16.16 frames per microframe
    Stats stats() const;
    Recording recording() const;

    void unplug();
    void plug();  // back as a new device that the system owns
    void refuse(const RequestFault& fault);
    void hold(bool held);  // another program has the device and its interfaces open
    // The next `count` submissions fail at once with `status` (a computer too busy to be on
    // time).
    void fail_submits(unsigned count, host::Status status = host::Status::too_late);
    // The next `count` OUT packets fail on the bus with `status` and never reach the DAC.
    void bad_packets(unsigned count, host::Status status = host::Status::io);
    void delay_completions(std::chrono::nanoseconds delay);
    // From now on no transfer completes, not even when aborted: a wedged bus.
    void stop_completions();

private:
    std::shared_ptr<detail::Core> core_;
};

class Bus final : public host::Host {
public:
    // The clock outlives the bus and every handle taken from it.
    explicit Bus(Clock& clock);
    ~Bus() override;

    // Plugs in a device; devices list in the order they were added.
    std::shared_ptr<Dac> add(DacConfig config);
    // Makes `devices` fail with `status`; none lets it work again.
    void fail_search(std::optional<host::Status> status);

    host::Result<std::vector<std::shared_ptr<host::Device>>> devices() override;
    host::Clock& clock() override { return clock_; }

private:
    Clock& clock_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<detail::Core>> cores_;
    std::optional<host::Status> search_failure_;
};

}  // namespace usb_engine::sim
