#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What the simulated device needs to know of its own configuration descriptor to act on
// it: interfaces, alternate settings and endpoints, streaming frame sizes and the
// audio control entities that class requests address.
namespace usb_engine::sim::layout {

struct Endpoint {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::uint32_t max_packet_bytes = 0;  // additional transactions included
    std::uint8_t interval = 0;
};

struct Alternate {
    std::uint8_t interface = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interface_class = 0;
    std::uint8_t subclass = 0;
    std::vector<Endpoint> endpoints;
    std::uint8_t subslot = 0;   // from an audio streaming format-type descriptor
    std::uint8_t channels = 0;  // from an audio streaming general descriptor
};

struct Layout {
    std::uint8_t configuration_value = 0;
    std::vector<Alternate> alternates;      // every interface descriptor, in order
    std::vector<std::uint8_t> interfaces;   // interface numbers, each once, in order
    std::optional<std::uint8_t> control_interface;
    std::vector<std::uint8_t> clocks;       // clock source identifiers
    std::optional<std::uint8_t> feature_unit;

    const Alternate* find(std::uint8_t interface, std::uint8_t alternate) const;
};

// Reads as far as the descriptors are sound; a damaged one ends the walk.
Layout read(std::span<const std::uint8_t> descriptor);

}  // namespace usb_engine::sim::layout
