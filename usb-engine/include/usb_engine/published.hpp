#pragma once

// What the Linux kernel publishes of a USB DAC, read from its texts and files: the raw
// descriptors in sysfs, and the ALSA card that the sound driver (snd-usb-audio) makes of
// a DAC it owns: its stream list (/proc/asound/cardN/stream*) and its mixer's units
// (/proc/asound/cardN/usbmixer). The kernel is trusted to be the kernel, not to be free
// of faults: what doesn't read as the kernel writes it is an error, never a guess. Pure
// data code: the callers read the files.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace usb_engine::published {

// The configuration descriptor of that index, all wTotalLength bytes of it, from the
// bytes of sysfs's "descriptors" file: the device descriptor, then every configuration's
// descriptors back to back. None when the bytes don't split so, or have no such index.
std::optional<std::vector<std::uint8_t>> configuration(std::span<const std::uint8_t> descriptors,
                                                       std::uint8_t index);

// A range of the DAC clock's sampling frequencies, as the clock's RANGE reply states one.
struct Subrange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t resolution = 0;

    friend bool operator==(const Subrange&, const Subrange&) = default;
};

enum class StreamsError {
    NoPlayback,  // no playback setting with its rates
    Garbled,     // a playback setting's rates that don't read as the driver writes them
};

// The clock ranges behind the rates of every playback setting in the driver's stream
// lists (the texts of all stream files, one after the other). The driver lists each rate
// it took from the clock's RANGE reply, or, for a subrange of resolution 1, the range
// itself as "(continuous)"; each rate gives a subrange of its own, each continuous range
// the subrange it stands for, so that the clock's own rule decides which rates count.
// An empty list is no error: the driver found no rate.
std::expected<std::vector<Subrange>, StreamsError> read_streams(std::string_view text);

// A control of a feature unit, as the driver published it.
struct Control {
    std::uint8_t unit = 0;
    std::uint8_t selector = 0;  // UAC2: 1 mute, 2 volume
    unsigned channel_mask = 0;  // bit c-1 for channel c; 0 for the master channel
    std::string name;           // the ALSA control's
    unsigned index = 0;

    friend bool operator==(const Control&, const Control&) = default;
};

// The units' controls in the driver's usbmixer listing; a control whose lines don't read
// is left out, as if the driver had made none.
std::vector<Control> read_mixer(std::string_view text);

}  // namespace usb_engine::published
