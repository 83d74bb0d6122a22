#pragma once

// The ALSA card that the kernel's sound driver made of a USB Audio Class 2 DAC it owns,
// as far as the helper needs it while the DAC is idle: the driver holds the audio
// control interface then, so class requests can't reach the DAC through usbfs.
//
// - The clock's rates: the driver lists each playback setting with the rates it found
//   in the clock's RANGE reply (/proc/asound/cardN/stream*).
// - The feature unit's volume and mute: the driver names the ALSA control it made of
//   each unit's control, with the channels it covers (/proc/asound/cardN/usbmixer);
//   the control itself is read and written with alsa-lib, its dB from its TLV.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb_engine/published.hpp"

typedef struct _snd_ctl snd_ctl_t;

namespace usb_engine::libusb::alsa {

using published::Control;

struct VolumeRange {
    std::int16_t min = 0;  // 1/256 dB, as the DAC counts
    std::int16_t max = 0;
};

class Card {
public:
    // The card on the audio control interface at that sysfs path; none when the driver
    // made none or it can't be opened.
    static std::unique_ptr<Card> of(const std::filesystem::path& control_interface);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    int number() const { return number_; }
    // The clock's ranges behind the rates of the driver's stream lists, read again on
    // every call.
    std::expected<std::vector<published::Subrange>, published::StreamsError> rates() const;

    // A feature unit's volume on one USB channel (0 the master), in 1/256 dB; none when
    // the driver made no control for it or the control can't be read.
    std::optional<std::int16_t> volume(std::uint8_t unit, std::uint8_t channel) const;
    std::optional<VolumeRange> volume_range(std::uint8_t unit, std::uint8_t channel) const;
    // Rounded down to the control's steps, so never louder than asked.
    bool set_volume(std::uint8_t unit, std::uint8_t channel, std::int16_t value);
    std::optional<bool> muted(std::uint8_t unit) const;
    bool set_muted(std::uint8_t unit, bool muted);

private:
    Card(int number, snd_ctl_t* ctl, std::vector<Control> controls)
        : number_(number), ctl_(ctl), controls_(std::move(controls)) {}
    // The control of that unit's selector covering the channel, and the channel's place
    // among the control's values.
    const Control* find(std::uint8_t unit, std::uint8_t selector, std::uint8_t channel, unsigned& value_index) const;

    int number_;
    snd_ctl_t* ctl_;
    std::vector<Control> controls_;
    mutable std::mutex mutex_;  // alsa-lib's handle serves one caller at a time
};

}  // namespace usb_engine::libusb::alsa
