/*
 * Holds the DAC models with a confirmed native-DSD byte order and converts the list to and from
 * text, one word per model. `parse` skips words it can't read and passes the others to `add`,
 * which keeps one entry per id and takes DSD wires only. `order` can therefore stop at its first
 * match.
 */
#include "uac2/confirmed.hpp"

#include <algorithm>
#include <cstdio>

#include "util/utf8.hpp"

namespace uac2::confirmed {
namespace {

using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using dsd_codec::pack::Wire;

// The length of the UTF-8 sequence at `at` when it encodes a white-space code
// point, else 0. Other bytes, valid or not, belong to words.
std::size_t space_at(std::string_view text, std::size_t at) {
    const auto c = util::utf8::first(text.substr(at));
    return c.valid && util::utf8::is_white_space(c.code) ? c.length : 0;
}

std::optional<std::uint16_t> hex4(std::string_view part) {
    // Exactly four digits are required, in either case, so the value can't exceed 0xFFFF and the
    // cast below loses nothing.
    if (part.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

// "vvvv:pppp:rrrr:be" or "...:le", or none.
std::optional<Entry> read_word(std::string_view word) {
    std::string_view parts[4];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const auto colon = word.find(':', start);
        // A fifth part is refused before it is stored, which keeps the index inside the array.
        if (count == 4) return std::nullopt;
        // After a trailing colon `start` equals the word's size; substr allows that and gives an
        // empty part, which fails the later checks.
        parts[count++] = word.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (count != 4) return std::nullopt;
    const auto vendor = hex4(parts[0]);
    const auto product = hex4(parts[1]);
    const auto release = hex4(parts[2]);
    if (!vendor || !product || !release) return std::nullopt;
    Wire wire;
    if (parts[3] == "be") wire = DsdU32Be{};
    else if (parts[3] == "le") wire = DsdU32Le{};
    else return std::nullopt;
    return Entry{{*vendor, *product, *release}, wire};
}

}  // namespace

Confirmed Confirmed::parse(std::string_view text) {
    Confirmed list;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const auto space = space_at(text, at)) {
            at += space;
            continue;
        }
        // The byte at `at` isn't white space here, so the word has at least one byte and the outer
        // loop moves on.
        const std::size_t start = at;
        while (at < text.size() && space_at(text, at) == 0) ++at;
        // When an id occurs twice the later word wins, because `add` drops the earlier entry.
        if (auto entry = read_word(text.substr(start, at - start))) list.add(entry->id, entry->wire);
    }
    return list;
}

std::string Confirmed::text() const {
    std::string out;
    for (const auto& entry : entries_) {
        if (!out.empty()) out += ' ';
        // Three four-digit fields, three colons and the order make 17 characters, 18 with the
        // terminator.
        char word[20];
        std::snprintf(word, sizeof word, "%04x:%04x:%04x:%s", unsigned{entry.id.vendor},
                      unsigned{entry.id.product}, unsigned{entry.id.release},
                      std::holds_alternative<DsdU32Le>(entry.wire) ? "le" : "be");
        out += word;
    }
    return out;
}

bool Confirmed::add(const caps::DeviceId& id, const Wire& wire) {
    // A PCM wire is refused before `forget` runs, so an entry already there survives.
    if (!dsd_codec::pack::is_dsd(wire)) return false;
    forget(id);
    entries_.push_back({id, wire});
    return true;
}

void Confirmed::forget(const caps::DeviceId& id) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
}

std::optional<Wire> Confirmed::order(const caps::DeviceId& id) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    if (it == entries_.end()) return std::nullopt;
    return it->wire;
}

}  // namespace uac2::confirmed
