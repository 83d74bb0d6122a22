#include "alsa.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "uac2/replies.hpp"

namespace usb_engine::libusb::alsa {

namespace {

constexpr std::uint8_t mute_selector = 0x01;
constexpr std::uint8_t volume_selector = 0x02;

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The number after `key` in `text` ("id=5, control=2"), in that base.
std::optional<unsigned> number_after(std::string_view text, std::string_view key, int base = 10) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = trimmed(text.substr(at + key.size()));
    if (base == 16 && rest.starts_with("0x")) rest.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    return value;
}

// 1/100 dB, as ALSA counts, and 1/256 dB, as the DAC does.
std::int16_t to_device(long centi_db) {
    const long value = std::lround(static_cast<double>(centi_db) * 256.0 / 100.0);
    return static_cast<std::int16_t>(std::clamp<long>(value, -32768, 32767));
}
long to_alsa(std::int16_t value) { return static_cast<long>(std::floor(value * 100.0 / 256.0)); }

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

std::vector<Control> read_mixer(const std::string& text) {
    // "  Unit: 2" / "    Control: name="PCM Playback Volume", index=0" /
    // "    Info: id=2, control=2, cmask=0x0, channels=1, type="S16"".
    std::vector<Control> controls;
    std::optional<Control> current;
    std::istringstream lines(text);
    for (std::string raw; std::getline(lines, raw);) {
        const auto line = trimmed(raw);
        if (line.starts_with("Unit:")) {
            current.reset();
            if (const auto unit = number_after(line, "Unit:"); unit && *unit <= 255) {
                current.emplace();
                current->unit = static_cast<std::uint8_t>(*unit);
            }
        } else if (line.starts_with("Control:") && current) {
            const auto open = line.find("name=\"");
            const auto close = open == std::string_view::npos ? open : line.find("\", index=", open + 6);
            if (close == std::string_view::npos) {
                current.reset();
                continue;
            }
            current->name = std::string(line.substr(open + 6, close - open - 6));
            current->index = number_after(line.substr(close), "index=").value_or(0);
        } else if (line.starts_with("Info:") && current && !current->name.empty()) {
            const auto selector = number_after(line, "control=");
            const auto mask = number_after(line, "cmask=", 16);
            if (selector && *selector <= 255 && mask) {
                current->selector = static_cast<std::uint8_t>(*selector);
                current->channel_mask = *mask;
                controls.push_back(*current);
            }
            current.reset();
        }
    }
    return controls;
}

std::vector<std::uint32_t> read_rates(const std::string& text) {
    std::vector<std::uint32_t> rates;
    bool playback = false;
    std::istringstream lines(text);
    for (std::string raw; std::getline(lines, raw);) {
        const auto line = trimmed(raw);
        if (line == "Playback:") playback = true;
        if (line == "Capture:") playback = false;
        if (!playback || !line.starts_with("Rates:")) continue;
        auto list = trimmed(line.substr(6));
        std::vector<std::uint32_t> numbers;
        while (!list.empty()) {
            std::uint32_t rate = 0;
            const auto [end, error] = std::from_chars(list.data(), list.data() + list.size(), rate);
            if (error != std::errc{} || end == list.data()) break;
            numbers.push_back(rate);
            list = trimmed(list.substr(static_cast<std::size_t>(end - list.data())));
            if (list.starts_with(",") || list.starts_with("-")) list = trimmed(list.substr(1));
        }
        if (line.find("(continuous)") != std::string_view::npos && numbers.size() == 2) {
            for (const auto rate : uac2::replies::rate_ladder) {
                if (rate >= numbers[0] && rate <= numbers[1]) rates.push_back(rate);
            }
        } else {
            rates.insert(rates.end(), numbers.begin(), numbers.end());
        }
    }
    std::ranges::sort(rates);
    const auto [first, last] = std::ranges::unique(rates);
    rates.erase(first, last);
    return rates;
}

std::unique_ptr<Card> Card::of(const std::filesystem::path& control_interface) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(control_interface / "sound", error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("card")) continue;
        int number = -1;
        const auto [end, parsed] = std::from_chars(name.data() + 4, name.data() + name.size(), number);
        if (parsed != std::errc{} || end != name.data() + name.size() || number < 0) continue;
        const auto mixer = read_file("/proc/asound/card" + std::to_string(number) + "/usbmixer");
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(number)).c_str(), 0) < 0) return nullptr;
        return std::unique_ptr<Card>(new Card(number, ctl, mixer ? read_mixer(*mixer) : std::vector<Control>{}));
    }
    return nullptr;
}

Card::~Card() { snd_ctl_close(ctl_); }

std::vector<std::uint32_t> Card::rates() const {
    std::string listing;
    std::error_code error;
    const auto folder = "/proc/asound/card" + std::to_string(number_);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.path().filename().string().starts_with("stream")) continue;
        listing += read_file(entry.path()).value_or("") + "\n";
    }
    return read_rates(listing);
}

const Control* Card::find(std::uint8_t unit, std::uint8_t selector, std::uint8_t channel, unsigned& value_index) const {
    for (const auto& control : controls_) {
        if (control.unit != unit || control.selector != selector) continue;
        if (channel == 0 && control.channel_mask == 0) {
            value_index = 0;
            return &control;
        }
        const unsigned bit = channel == 0 ? 0 : 1u << (channel - 1);
        if (channel > 0 && channel <= 32 && (control.channel_mask & bit) != 0) {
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
    if (snd_ctl_elem_read(ctl_, value.value) < 0 || snd_ctl_convert_from_dB(ctl_, id.id, to_alsa(volume), &step, -1) < 0) {
        return false;
    }
    snd_ctl_elem_value_set_integer(value.value, place, step);
    return snd_ctl_elem_write(ctl_, value.value) >= 0;
}

std::optional<bool> Card::muted(std::uint8_t unit) const {
    std::lock_guard lock(mutex_);
    unsigned place = 0;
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
