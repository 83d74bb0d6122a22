#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Builds the USB descriptors and class-request replies of a USB Audio Class 2 DAC:
// the simulated DAC answers with them, and tests start from them and change bytes.
namespace uac2::testing {

// One descriptor, bLength first.
using Descriptor = std::vector<std::uint8_t>;

struct Feedback {
    std::uint8_t endpoint = 0x81;  // IN
    std::uint8_t interval = 4;     // bInterval
    std::uint8_t usage = 1;        // bmAttributes bits 4-5: 1 feedback, 2 implicit feedback data
};

// One alternate setting of the streaming interface.
struct Alt {
    std::uint8_t subslot = 2;
    std::uint8_t bits = 16;
    std::uint32_t formats = 0x00000001;  // bmFormats: bit 0 PCM, bit 31 raw data
    std::uint8_t channels = 2;
    std::uint8_t endpoint = 0x01;        // OUT data endpoint
    std::uint16_t max_packet = 0x0400;   // raw wMaxPacketSize, high-bandwidth bits included
    std::uint8_t interval = 1;           // bInterval of the data endpoint
    std::optional<Feedback> feedback = Feedback{};
    bool format_type = true;  // false leaves the format-type descriptor out
};

Alt pcm(std::uint8_t subslot, std::uint8_t bits);
// Raw DSD in 32-bit subslots.
Alt dsd();

// wMaxPacketSize for `transactions` (1 to 3) transactions of `size` bytes each
// per microframe.
std::uint16_t high_bandwidth(std::uint16_t size, std::uint8_t transactions);

struct Dac {
    std::uint8_t control_interface = 0;
    std::uint8_t streaming_interface = 1;
    std::uint8_t terminal = 0x01;  // the USB streaming input terminal the settings link to
    std::uint8_t clock = 0x10;     // the clock source
    // A clock selector between terminal and clock source, whose first input is the clock.
    std::optional<std::uint8_t> selector;
    std::optional<std::uint8_t> feature_unit = 0x02;  // fed by the terminal
    std::vector<Alt> alts;  // alternate settings 1, 2, ...; 0 is the zero-bandwidth one
};

// PCM 16/2, 24/3, 32/4 and raw DSD, each with a feedback endpoint, a feature unit,
// the clock source straight behind the terminal.
Dac typical();

// Configuration, audio control interface with its units, then the streaming
// interface's alternate settings.
std::vector<Descriptor> descriptors(const Dac& dac);

// The descriptors of one alternate setting: interface, general, format type,
// endpoints. Appending them to `descriptors` adds another streaming interface.
std::vector<Descriptor> alternate(std::uint8_t interface, std::uint8_t alternate,
                                  std::uint8_t terminal, const Alt& alt);

// The bytes as the device returns them; a leading configuration descriptor gets the
// total length and interface count of what follows.
std::vector<std::uint8_t> join(std::span<const Descriptor> descriptors);

// join(descriptors(dac)).
std::vector<std::uint8_t> configuration(const Dac& dac);

// The first descriptor of this type (and class-specific subtype at offset 2), or null.
Descriptor* find(std::vector<Descriptor>& descriptors, std::uint8_t type,
                 std::optional<std::uint8_t> subtype = std::nullopt, std::size_t skip = 0);

struct ClockRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t resolution = 0;
};

struct VolumeRange {
    std::int16_t min = 0;  // 1/256 dB
    std::int16_t max = 0;
    std::int16_t resolution = 0;
};

// One discrete subrange per rate, as most DACs answer.
std::vector<ClockRange> discrete(std::span<const std::uint32_t> rates);

// The RANGE reply of a sampling-frequency control; `announced` overrides wNumSubRanges.
std::vector<std::uint8_t> clock_range_reply(std::span<const ClockRange> ranges,
                                            std::optional<std::uint16_t> announced = std::nullopt);

// The RANGE reply of a volume control; `announced` overrides wNumSubRanges.
std::vector<std::uint8_t> volume_range_reply(std::span<const VolumeRange> ranges,
                                             std::optional<std::uint16_t> announced = std::nullopt);

}  // namespace uac2::testing
