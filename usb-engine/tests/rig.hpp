#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "usb_engine/dac/dac.hpp"
#include "usb_engine/sim/dac.hpp"

// One simulated DAC on a simulated bus in virtual time.
namespace usb_engine::testing {

struct Rig {
    explicit Rig(sim::DacConfig config = {}) : location(config.location), dac(bus.add(std::move(config))) {}

    dac::Result<dac::Dac> take() { return dac::Dac::take(bus, location); }

    sim::Clock clock{sim::Time::virtual_time};
    sim::Bus bus{clock};
    std::uint32_t location;
    std::shared_ptr<sim::Dac> dac;
};

}  // namespace usb_engine::testing

// Taking a DAC from the system needs root, as it does in the helper.
#define SKIP_UNLESS_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "taking a DAC needs root"
