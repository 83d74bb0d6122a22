/*
 * Collects the playback sample rates from the sound driver's stream listing. `read_streams`
 * follows the sections line by line and passes each playback Rates line to `read_rates`, which
 * appends to one shared list. Ranges keep the order of the text, and repeated ones are not merged.
 */
#include <charconv>
#include <cstdint>
#include <limits>

#include "lines.hpp"
#include "usb_engine/published.hpp"

namespace usb_engine::published {

namespace {

constexpr std::string_view continuous = "(continuous)";

// A rate as the driver prints it: decimal digits of a non-negative int.
std::optional<std::uint32_t> rate(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "48000 Hz" is refused, and so is a sign. The empty
    // check comes before `front()`, which needs a character.
    if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc{} ||
        end != text.data() + text.size() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return value;
}

// "8000 - 192000 (continuous)", "44100, 48000" or nothing, after "Rates:".
bool read_rates(std::string_view list, std::vector<Subrange>& out) {
    list = lines::trimmed(list);
    if (list.ends_with(continuous)) {
        list.remove_suffix(continuous.size());
        const auto dash = list.find(" - ");
        if (dash == std::string_view::npos) return false;
        const auto min = rate(lines::trimmed(list.substr(0, dash)));
        const auto max = rate(lines::trimmed(list.substr(dash + 3)));
        if (!min || !max || *min > *max) return false;
        // Step 1 marks a continuous range: "8000 - 192000 (continuous)" gives {8000, 192000, 1}.
        out.push_back({*min, *max, 1});
        return true;
    }
    // An empty list adds nothing and still succeeds.
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto one = rate(lines::trimmed(list.substr(0, comma)));
        if (!one) return false;
        // A single rate is a range of one value with step 0: "44100, 48000" gives {44100, 44100,
        // 0} and {48000, 48000, 0}.
        out.push_back({*one, *one, 0});
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        // Refuses a comma with nothing after it.
        if (lines::trimmed(list).empty()) return false;
    }
    return true;
}

}  // namespace

std::expected<std::vector<Subrange>, StreamsError> read_streams(std::string_view text) {
    std::vector<Subrange> ranges;
    bool playback = false;
    bool listed = false;
    while (!text.empty()) {
        const auto raw = lines::next(text);
        const auto line = lines::trimmed(raw);
        if (line.empty()) continue;
        // Sections and each file's first line start at the line's beginning; what a
        // section holds is indented.
        if (raw.front() != ' ' && raw.front() != '\t') {
            // Any other unindented line ends the playback section.
            playback = line == "Playback:";
            continue;
        }
        if (!playback || !line.starts_with("Rates:")) continue;
        // One unreadable list fails the whole call, and the ranges read before it are dropped.
        if (!read_rates(line.substr(6), ranges)) return std::unexpected(StreamsError::Garbled);
        listed = true;
    }
    // Tells a text without a playback Rates line from one whose list was empty, which returns no
    // ranges but succeeds.
    if (!listed) return std::unexpected(StreamsError::NoPlayback);
    return ranges;
}

}  // namespace usb_engine::published
