// Descriptor sets and class-request replies come from the device: any bytes must
// give a value or an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "uac2/descriptor.hpp"
#include "uac2/replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto output = uac2::parse(bytes)) {
        // A value always holds at least one setting.
        if (output->settings.empty()) __builtin_trap();
    }
    (void)uac2::replies::clock_rates(bytes);
    if (auto range = uac2::replies::volume_range(bytes)) {
        if (!(range->lowest_db < range->highest_db)) __builtin_trap();
    }
    return 0;
}
