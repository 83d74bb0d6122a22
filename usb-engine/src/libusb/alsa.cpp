/*
 * Reads and sets a DAC's volume and mute through the mixer controls of the Linux sound driver, and
 * lists its rates from the driver's text files. Card::of() finds the card, opens its control
 * handle and reads the list of controls. The volume and mute methods then work alike: they take
 * the mutex, let find() turn USB unit, selector and channel into an ALSA control and a place among
 * its values, and read or write that element. A control that isn't there gives an empty result or
 * false.
 */
#include "alsa.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

namespace usb_engine::libusb::alsa {

namespace {

constexpr std::uint8_t mute_selector = 0x01;
constexpr std::uint8_t volume_selector = 0x02;

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 1/100 dB, as ALSA counts, and 1/256 dB, as the DAC does.
std::int16_t to_device(long centi_db) {
    // -1050, or -10.5 dB, becomes -2688. The clamp matters for values 16 bits can't hold, such as
    // the huge negative number ALSA uses for a muted step.
    const long value = std::lround(static_cast<double>(centi_db) * 256.0 / 100.0);
    return static_cast<std::int16_t>(std::clamp<long>(value, -32768, 32767));
}
// Rounds down, towards quieter: -100 is -39.06 hundredths of a dB and becomes -40, where the
// nearest would be -39.
long to_alsa(std::int16_t value) { return static_cast<long>(std::floor(value * 100.0 / 256.0)); }

// Names an element by interface, name and index, and owns the ALSA memory for it. Copying is off
// because two owners would free it twice; Value follows the same rule.
struct Id {
    Id(const Control& control) {
        snd_ctl_elem_id_malloc(&id);
        snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_id_set_name(id, control.name.c_str());
        snd_ctl_elem_id_set_index(id, control.index);
    }
    ~Id() { snd_ctl_elem_id_free(id); }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    snd_ctl_elem_id_t* id = nullptr;
};

struct Value {
    explicit Value(const Id& id) {
        snd_ctl_elem_value_malloc(&value);
        snd_ctl_elem_value_set_id(value, id.id);
    }
    ~Value() { snd_ctl_elem_value_free(value); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    snd_ctl_elem_value_t* value = nullptr;
};

}  // namespace

std::unique_ptr<Card> Card::of(const std::filesystem::path& control_interface) {
    std::error_code error;
    // With the error code, a missing "sound" folder simply lists nothing and ends in a null card.
    for (const auto& entry : std::filesystem::directory_iterator(control_interface / "sound", error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("card")) continue;
        int number = -1;
        const auto [end, parsed] = std::from_chars(name.data() + 4, name.data() + name.size(), number);
        // The rest of the name must be a number and nothing else: "card1" gives 1, while "card"
        // and "card1x" are passed over.
        if (parsed != std::errc{} || end != name.data() + name.size() || number < 0) continue;
        const auto mixer = read_file("/proc/asound/card" + std::to_string(number) + "/usbmixer");
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(number)).c_str(), 0) < 0) return nullptr;
        // Without a readable mixer file the card has no controls, so volume and mute find nothing,
        // but rates() still works.
        return std::unique_ptr<Card>(new Card(number, ctl, mixer ? published::read_mixer(*mixer) : std::vector<Control>{}));
    }
    return nullptr;
}

Card::~Card() { snd_ctl_close(ctl_); }

std::expected<std::vector<published::Subrange>, published::StreamsError> Card::rates() const {
    // A stream file that can't be read lists nothing, as an empty one does.
    std::string listing;
    std::error_code error;
    const auto folder = "/proc/asound/card" + std::to_string(number_);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.path().filename().string().starts_with("stream")) continue;
        // The newline keeps the last line of one file from running into the first line of the
        // next.
        listing += read_file(entry.path()).value_or("") + "\n";
    }
    return published::read_streams(listing);
}

// Channel 0 matches only a control whose channel mask is 0. The pointer returned leads into
// controls_, so it must not outlive that list.
const Control* Card::find(std::uint8_t unit, std::uint8_t selector, std::uint8_t channel, unsigned& value_index) const {
    for (const auto& control : controls_) {
        if (control.unit != unit || control.selector != selector) continue;
        if (channel == 0 && control.channel_mask == 0) {
            value_index = 0;
            return &control;
        }
        const unsigned bit = channel == 0 ? 0 : 1u << (channel - 1);
        // The limit of 32 comes first because the mask has 32 bits and a larger channel has no bit
        // in it.
        if (channel > 0 && channel <= 32 && (control.channel_mask & bit) != 0) {
            // Values are packed by the channels present, so the place is the number of mask bits
            // below this one. With mask 0b101, channel 3 has one bit below it and sits at place 1,
            // not 2.
            value_index = static_cast<unsigned>(std::popcount(control.channel_mask & (bit - 1)));
            return &control;
        }
    }
    return nullptr;
}

std::optional<std::int16_t> Card::volume(std::uint8_t unit, std::uint8_t channel) const {
    std::lock_guard lock(mutex_);
    unsigned place = 0;
    const auto* control = find(unit, volume_selector, channel, place);
    if (control == nullptr) return std::nullopt;
    const Id id(*control);
    const Value value(id);
    // Reads the whole element, all channels at once; `place` then picks the one asked for.
    if (snd_ctl_elem_read(ctl_, value.value) < 0) return std::nullopt;
    long centi_db = 0;
    if (snd_ctl_convert_to_dB(ctl_, id.id, snd_ctl_elem_value_get_integer(value.value, place), &centi_db) < 0) {
        return std::nullopt;
    }
    return to_device(centi_db);
}

std::optional<VolumeRange> Card::volume_range(std::uint8_t unit, std::uint8_t channel) const {
    std::lock_guard lock(mutex_);
    unsigned place = 0;
    const auto* control = find(unit, volume_selector, channel, place);
    if (control == nullptr) return std::nullopt;
    const Id id(*control);
    long min = 0;
    long max = 0;
    if (snd_ctl_get_dB_range(ctl_, id.id, &min, &max) < 0) return std::nullopt;
    return VolumeRange{to_device(min), to_device(max)};
}

bool Card::set_volume(std::uint8_t unit, std::uint8_t channel, std::int16_t volume) {
    std::lock_guard lock(mutex_);
    unsigned place = 0;
    const auto* control = find(unit, volume_selector, channel, place);
    if (control == nullptr) return false;
    const Id id(*control);
    const Value value(id);
    long step = 0;
    // The element is read first because the write below sends all its values: the other channels
    // keep theirs that way. The -1 asks ALSA to round down to a step when the level falls between
    // two.
    if (snd_ctl_elem_read(ctl_, value.value) < 0 || snd_ctl_convert_from_dB(ctl_, id.id, to_alsa(volume), &step, -1) < 0) {
        return false;
    }
    snd_ctl_elem_value_set_integer(value.value, place, step);
    // True means that ALSA accepted the write; the level isn't read back, and after rounding to a
    // step it may differ from the one asked for.
    return snd_ctl_elem_write(ctl_, value.value) >= 0;
}

std::optional<bool> Card::muted(std::uint8_t unit) const {
    std::lock_guard lock(mutex_);
    unsigned place = 0;
    // Mute is looked up for channel 0 alone, so a switch that exists only per channel is not
    // found.
    const auto* control = find(unit, mute_selector, 0, place);
    if (control == nullptr) return std::nullopt;
    const Id id(*control);
    const Value value(id);
    if (snd_ctl_elem_read(ctl_, value.value) < 0) return std::nullopt;
    // The driver's playback switch is on while sound goes out: the inverse of mute.
    return snd_ctl_elem_value_get_boolean(value.value, place) == 0;
}

bool Card::set_muted(std::uint8_t unit, bool muted) {
    std::lock_guard lock(mutex_);
    unsigned place = 0;
    const auto* control = find(unit, mute_selector, 0, place);
    if (control == nullptr) return false;
    const Id id(*control);
    const Value value(id);
    snd_ctl_elem_value_set_boolean(value.value, place, muted ? 0 : 1);
    return snd_ctl_elem_write(ctl_, value.value) >= 0;
}

}  // namespace usb_engine::libusb::alsa
