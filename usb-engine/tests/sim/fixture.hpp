/*
 * Gives a test one DAC to find, take from the system and send class requests to. Clock, bus and
 * DAC are built in that order, as each rests on the one before. device() looks the DAC up anew,
 * and capture() takes it, lets time pass and looks it up again, because the first handle is stale
 * by then. The request helpers all pack their fields through setup(), with set_rate() and
 * get_rate() aimed at the clock entity.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "usb_engine/host.hpp"
#include "usb_engine/sim/dac.hpp"

// A bus with one simulated DAC in virtual time, and the class requests a driver makes.
namespace usb_engine::sim::test {

using host::Status;

// Entities of the builder's typical DAC.
inline constexpr std::uint8_t clock_id = 0x10;
inline constexpr std::uint8_t feature_unit_id = 0x02;
inline constexpr std::uint8_t streaming = 1;

struct Fixture {
    explicit Fixture(DacConfig config = {}, Time time = Time::virtual_time)
        : clock(time), bus(clock), dac(bus.add(std::move(config))) {}

    // Returns nullptr while the DAC is off the bus, for example right after it was taken. A failed
    // listing is also reported as a test failure.
    std::shared_ptr<host::Device> device() {
        auto list = bus.devices();
        EXPECT_TRUE(list.has_value());
        if (!list || list->empty()) return nullptr;
        return list->front();
    }

    // Takes the device from the system and finds it again, opened.
    std::shared_ptr<host::Device> capture(bool open = true) {
        auto before = device();
        EXPECT_TRUE(before->take_from_system().has_value());
        // Must be at least the config's reenumerate_time. With a longer one the second lookup
        // finds nothing and the check below fails.
        clock.sleep_for(std::chrono::milliseconds(200));
        auto after = device();
        EXPECT_TRUE(after && (!open || after->open().has_value()));
        return after;
    }

    // Returns nullptr when the interfaces can't be listed or none has this number. A handle whose
    // number() is an error compares unequal and is passed over.
    std::shared_ptr<host::Interface> interface(host::Device& device, std::uint8_t number) {
        auto list = device.interfaces();
        if (!list) return nullptr;
        for (auto& interface : *list) {
            if (interface->number() == number) return interface;
        }
        return nullptr;
    }

    // Members are destroyed in reverse, so clock and bus must stay declared before what uses them.
    Clock clock;
    Bus bus;
    std::shared_ptr<Dac> dac;
};

// Selector and entity go in the high bytes, channel and interface 0 in the low ones: selector 2,
// channel 1, entity 2 gives value 0x0201 and index 0x0200.
inline host::ControlSetup setup(bool in, std::uint8_t request, std::uint8_t selector,
                                std::uint8_t channel, std::uint8_t entity) {
    return {.request_type = static_cast<std::uint8_t>(in ? 0xA1 : 0x21),
            .request = request,
            .value = static_cast<std::uint16_t>(selector << 8 | channel),
            .index = static_cast<std::uint16_t>(entity << 8 | 0)};
}

inline host::Result<std::vector<std::uint8_t>> get(host::Device& device, std::uint8_t request,
                                                   std::uint8_t selector, std::uint8_t channel,
                                                   std::uint8_t entity, std::uint16_t length) {
    std::vector<std::uint8_t> reply;
    auto result = device.control_in(setup(true, request, selector, channel, entity), length,
                                    reply, {});
    if (!result) return std::unexpected(result.error());
    return reply;
}

inline host::Result<void> set(host::Device& device, std::uint8_t selector, std::uint8_t channel,
                              std::uint8_t entity, std::vector<std::uint8_t> data) {
    return device.control_out(setup(false, 0x01, selector, channel, entity), data, {});
}

// Low byte first: le(44100, 4) is 0x44, 0xAC, 0, 0. `bytes` can be at most 4, as shifting a 32-bit
// value further is undefined.
inline std::vector<std::uint8_t> le(std::uint32_t value, std::size_t bytes) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

inline host::Result<void> set_rate(host::Device& device, std::uint32_t rate) {
    return set(device, 0x01, 0, clock_id, le(rate, 4));
}

inline host::Result<std::vector<std::uint8_t>> get_rate(host::Device& device) {
    return get(device, 0x01, 0x01, 0, clock_id, 4);
}

}  // namespace usb_engine::sim::test
