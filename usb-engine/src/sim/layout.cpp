/*
 * Turns the bytes of a configuration descriptor into the Layout the simulated device acts on. It
 * is a single pass over length-prefixed descriptors, in which endpoints and class-specific
 * descriptors belong to the interface descriptor last seen.
 */
#include "layout.hpp"

#include <algorithm>

#include "util/byte_order.hpp"

namespace usb_engine::sim::layout {

// The pointer leads into alternates and holds only while that vector is unchanged.
const Alternate* Layout::find(std::uint8_t interface, std::uint8_t alternate) const {
    for (const auto& alt : alternates) {
        if (alt.interface == interface && alt.alternate == alternate) return &alt;
    }
    return nullptr;
}

Layout read(std::span<const std::uint8_t> bytes) {
    Layout layout;
    // Points at the newest element of alternates. Growing the vector may move the elements, so it
    // is set again on every emplace_back.
    Alternate* current = nullptr;
    while (bytes.size() >= 2) {
        const std::size_t length = bytes[0];
        // A length under 2 can't cover its own header, and a length of 0 would keep the loop in
        // place forever. One beyond the remaining bytes would read past the end.
        if (length < 2 || length > bytes.size()) break;
        const auto d = bytes.first(length);
        bytes = bytes.subspan(length);
        const std::uint8_t type = d[1];
        // Each branch checks the length its indexes need; a shorter or unknown descriptor is
        // skipped, and the walk goes on.
        if (type == 2 && length >= 6) {
            layout.configuration_value = d[5];
        } else if (type == 4 && length >= 9) {
            current = &layout.alternates.emplace_back();
            current->interface = d[2];
            current->alternate = d[3];
            current->interface_class = d[5];
            current->subclass = d[6];
            if (std::ranges::find(layout.interfaces, d[2]) == layout.interfaces.end()) {
                layout.interfaces.push_back(d[2]);
            }
            if (d[5] == 1 && d[6] == 1 && !layout.control_interface) {
                layout.control_interface = d[2];
            }
        } else if (type == 5 && length >= 7 && current != nullptr) {
            // The low 11 bits are the packet size, the next two the additional transactions per
            // microframe. 0x1400 gives 1024 bytes and 2 extra, so 3072 in all.
            const unsigned raw = util::load_le<std::uint16_t>(d.data() + 4);
            const unsigned size = std::min(raw & 0x7ffu, 1024u);
            const unsigned extra = std::min((raw >> 11) & 3u, 2u);
            current->endpoints.push_back(Endpoint{.address = d[2],
                                                  .attributes = d[3],
                                                  .max_packet_bytes = size * (1 + extra),
                                                  .interval = d[6]});
        } else if (type == 0x24 && length >= 4 && current != nullptr &&
                   current->interface_class == 1) {
            const std::uint8_t subtype = d[2];
            if (current->subclass == 1) {
                if (subtype == 0x0a) layout.clocks.push_back(d[3]);
                // The first feature unit wins, while clock sources are all collected.
                if (subtype == 0x06 && !layout.feature_unit) layout.feature_unit = d[3];
            } else if (current->subclass == 2) {
                if (subtype == 0x01 && length >= 11) current->channels = d[10];
                if (subtype == 0x02 && length >= 5) current->subslot = d[4];
            }
        }
    }
    return layout;
}

}  // namespace usb_engine::sim::layout
