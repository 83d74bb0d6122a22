#pragma once

// The native-DSD check's published value and the confirmed list the session applies to
// each DAC it finds. Only what playback needs is here so far: the check itself is not
// running yet, so the session publishes no check and ignores the check codes.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <dsd_codec/wire.hpp>
#include <uac2/caps.hpp>
#include <uac2/confirmed.hpp>

namespace app_core::check {

// The confirmed list, the app's copy.
struct Setup {
    uac2::confirmed::Confirmed confirmed;

    // The DAC's capabilities with the DSD wire the list confirms for its model.
    uac2::caps::Capabilities apply(const uac2::caps::Capabilities& caps) const { return caps.with(confirmed); }

    // The check can run on this DAC: it takes native DSD at 64, 128 or 256 times 44.1 kHz,
    // and it isn't the built-in model, whose DSD order is known.
    bool can_check(const uac2::caps::Capabilities& caps) const {
        return caps.check_format().has_value() && !caps.is_built_in();
    }
};

// The check as the panel sees it: the answers given and the stage with its detail byte.
struct Check {
    std::vector<std::pair<dsd_codec::pack::Wire, std::uint8_t>> results;
    std::array<std::uint8_t, 2> stage{};

    friend bool operator==(const Check&, const Check&) = default;
};

}  // namespace app_core::check
