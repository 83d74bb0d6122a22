/*
 * Turns a DAC's raw descriptor and rates into its capabilities, or none when the descriptor
 * doesn't parse.
 */
#include "helper_link/message.hpp"

namespace helper_link::message {

std::optional<uac2::caps::Capabilities> DacInfo::capabilities() const {
    auto output = uac2::parse(descriptor);
    if (!output) return std::nullopt;
    return uac2::caps::Capabilities({vendor_id, product_id, release}, std::move(*output), rates);
}

}  // namespace helper_link::message
