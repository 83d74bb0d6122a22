/*
 * Parses the sound driver's text listing of mixer controls into `Control` records. A record is
 * built up over a Unit, a Control and an Info line in that order, and is added to the result only
 * at the Info line; incomplete or malformed groups are skipped without an error.
 */
#include <charconv>
#include <optional>

#include "lines.hpp"
#include "usb_engine/published.hpp"

namespace usb_engine::published {

namespace {

// The number after `key` in `text` ("id=5, control=2"), in that base.
std::optional<unsigned> number_after(std::string_view text, std::string_view key, int base = 10) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = lines::trimmed(text.substr(at + key.size()));
    // `from_chars` doesn't accept the prefix itself.
    if (base == 16 && rest.starts_with("0x")) rest.remove_prefix(2);
    unsigned value = 0;
    // Stops at the first character that is no digit, so "5, control=2" gives 5.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<Control> read_mixer(std::string_view text) {
    // "  Unit: 2" / "    Control: name="PCM Playback Volume", index=0" /
    // "    Info: id=2, control=2, cmask=0x0, channels=1, type="S16"".
    std::vector<Control> controls;
    // The group being read; empty while lines are to be ignored.
    std::optional<Control> current;
    while (!text.empty()) {
        const auto line = lines::trimmed(lines::next(text));
        if (line.starts_with("Unit:")) {
            current.reset();
            // A unit that doesn't fit a byte leaves `current` empty, so the rest of its group is
            // skipped.
            if (const auto unit = number_after(line, "Unit:"); unit && *unit <= 255) {
                current.emplace();
                current->unit = static_cast<std::uint8_t>(*unit);
            }
        } else if (line.starts_with("Control:") && current) {
            const auto open = line.find("name=\"");
            // Searches for the quote together with what follows it, so a name that contains quotes
            // is kept whole. The 6 is the length of `name="`.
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
            // The first Info line ends the group, whether or not it was usable.
            current.reset();
        }
    }
    return controls;
}

}  // namespace usb_engine::published
