#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsd_codec/wire.hpp"
#include "uac2/caps.hpp"

// The DAC models on which the user confirmed a DSD word order that plays clean.
// Kept by the front end as one line of text, e.g. "2d87:c002:0100:be 1234:abcd:0001:le".
namespace uac2::confirmed {

struct Entry {
    caps::DeviceId id;
    dsd_codec::pack::Wire wire;  // DsdU32Be or DsdU32Le, never Pcm
    friend bool operator==(const Entry&, const Entry&) = default;
};

class Confirmed {
public:
    Confirmed() = default;

    // Never fails: malformed words are skipped, the last word for a model wins.
    static Confirmed parse(std::string_view text);

    // The text form that `parse` reads back; the empty list gives the empty text.
    std::string text() const;

    // Replaces any entry of the model by a new last one. Only the two DSD wires are
    // taken: a Pcm wire changes nothing and gives false, as the text form can't hold it.
    bool add(const caps::DeviceId& id, const dsd_codec::pack::Wire& wire);

    void forget(const caps::DeviceId& id);

    // The wire confirmed for exactly this model (all three ids equal), or none.
    std::optional<dsd_codec::pack::Wire> order(const caps::DeviceId& id) const;

    std::span<const Entry> entries() const { return entries_; }

    friend bool operator==(const Confirmed&, const Confirmed&) = default;

private:
    std::vector<Entry> entries_;  // each model once, the newest last
};

}  // namespace uac2::confirmed
