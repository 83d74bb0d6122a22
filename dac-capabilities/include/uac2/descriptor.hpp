#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// A DAC's USB Audio Class 2 stereo output, read from its raw configuration
// descriptor. Pure data code: the bytes come from the helper's USB access or from
// the DAC information the helper sends to the app.
namespace uac2 {

// A high-speed bus runs 8000 microframes of 125 µs a second, eight to each 1 ms frame;
// an isochronous endpoint of bInterval 1 takes one packet in every one of them.
inline constexpr std::uint32_t microframes_per_second = 8000;

// One usable alternate setting of the streaming interface.
struct Setting {
    std::uint16_t max_packet = 0;  // most bytes the data endpoint takes per (micro)frame
    std::uint8_t interface = 0;
    std::uint8_t alternate = 0;
    std::uint8_t subslot = 0;  // bytes per sample
    std::uint8_t bits = 0;     // bit resolution
    std::uint8_t endpoint = 0;  // data (OUT) endpoint address
    bool has_feedback = false;
    std::uint8_t feedback_endpoint = 0;  // meaningful only with has_feedback
    std::uint8_t feedback_interval = 0;  // bInterval; only with has_feedback
    bool dsd = false;  // raw DSD rather than PCM

    friend bool operator==(const Setting&, const Setting&) = default;
};

struct StereoOutput {
    std::vector<Setting> settings;  // descriptor order, never empty
    std::optional<std::uint8_t> feature_unit;  // the unit fed by the output's terminal
    std::uint8_t control_interface = 0;  // the first audio control interface
    std::uint8_t clock_source = 0;  // the clock source driving the output's terminal

    friend bool operator==(const StereoOutput&, const StereoOutput&) = default;
};

enum class ParseError {
    BadDescriptor,
    NoStereoOutput,
};

// "damaged USB descriptor" or "no USB Audio Class 2 stereo output".
std::string_view text(ParseError error);

// Any bytes give a value or an error; nothing is read past the end.
std::expected<StereoOutput, ParseError> parse(std::span<const std::uint8_t> descriptors);

}  // namespace uac2
