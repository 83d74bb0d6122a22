#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "usb_engine/dac/dac.hpp"
#include "usb_engine/emulated/testbed.hpp"
#include "usb_engine/libusb/host.hpp"

// The libusb backend over DACs that umockdev emulates in a test bed of the test's own.
namespace usb_engine::testing {

// Bus 1, port 1; the emulation needs a real bus number.
inline constexpr std::uint32_t first_port = 0x01100000;
inline constexpr std::uint32_t second_port = 0x01200000;

inline sim::DacConfig emulated_dac(std::uint32_t location = first_port) {
    sim::DacConfig config;
    config.location = location;
    return config;
}

struct Emulated {
    Emulated() { EXPECT_NE(testbed, nullptr) << "not running under umockdev's preload library"; }

    // Plugs in a DAC; the libusb host, once started, sees it arrive.
    std::shared_ptr<emulated::Dac> add(sim::DacConfig config) {
        auto dac = testbed->add(std::move(config));
        EXPECT_NE(dac, nullptr);
        dacs.push_back(dac);
        return dac;
    }

    libusb::Host& start_host() {
        auto created = libusb::Host::create();
        EXPECT_TRUE(created.has_value());
        host = std::move(*created);
        return *host;
    }

    dac::Result<dac::Dac> take(std::uint32_t location = first_port) { return dac::Dac::take(*host, location); }

    std::unique_ptr<emulated::Testbed> testbed = emulated::Testbed::create();
    std::vector<std::shared_ptr<emulated::Dac>> dacs;
    std::unique_ptr<libusb::Host> host;
};

// Waits for `holds` on the real clock, for as long as a loaded machine may need.
inline bool eventually(const std::function<bool()>& holds, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace usb_engine::testing
