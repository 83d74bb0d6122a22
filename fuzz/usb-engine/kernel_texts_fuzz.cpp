// What the kernel publishes of a DAC, as a faulty kernel or driver might leave it: any
// bytes as the sound driver's stream list and mixer units, and as sysfs's descriptors
// file split into its configurations, each of which goes on to the descriptor parser.
// Nothing may crash; what reads must be what the kernel can write.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "uac2/descriptor.hpp"
#include "usb_engine/published.hpp"
#include "util/byte_order.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace usb_engine::published;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto ranges = read_streams(text)) {
        for (const auto& range : *ranges) {
            // A listed rate is a subrange of its own; a continuous range one of resolution 1.
            if (range.min > range.max || range.resolution > 1) __builtin_trap();
            if (range.resolution == 0 && range.min != range.max) __builtin_trap();
        }
    }
    for (const auto& control : read_mixer(text)) {
        if (control.name.empty()) __builtin_trap();
    }
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::uint8_t index = 0; index < 4; ++index) {
        const auto configuration = usb_engine::published::configuration(bytes, index);
        if (!configuration) break;
        if (configuration->size() < 4 || util::load_le<std::uint16_t>(configuration->data() + 2) != configuration->size()) {
            __builtin_trap();
        }
        (void)uac2::parse(*configuration);
    }
    return 0;
}
