#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "uac2/caps.hpp"
#include "usb_engine/host.hpp"

namespace usb_engine::dac {

enum class Mute : std::uint8_t { none, off, on };

// The feature unit's controls as probed.
struct Controls {
    // [0] when the master answers, else those of channels 1 and 2 that answer.
    std::vector<std::uint8_t> volume_channels;
    std::optional<std::uint8_t> feature_unit;
    Mute mute = Mute::none;  // none: no mute control answers
    std::uint8_t control_interface = 0;

    friend bool operator==(const Controls&, const Controls&) = default;
};

// The captured device: given back to the system when this goes.
struct Captured {
    Captured(host::Host& host, std::uint32_t location) : host(&host), location(location) {}
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    ~Captured();

    host::Host* host;
    std::uint32_t location;
};

// What we opened on the captured device: closed when this goes.
struct Open {
    Open() = default;
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    Open(Open&&) = default;
    Open& operator=(Open&&) = default;
    ~Open();

    std::shared_ptr<host::Device> device;
    std::shared_ptr<host::Interface> control;
    // (interface number, interface), in setting order.
    std::vector<std::pair<std::uint8_t, std::shared_ptr<host::Interface>>> streaming;
    Controls controls;  // as read right after capture; their mute is restored at the end
    bool restore = false;  // a complete capture: back to setting 0 and the mute as it was
};

// One captured DAC, shared by its `Dac` and a stream running on it; the last reference
// gives it back, so a running stream keeps the DAC captured until its thread ends.
class Link {
public:
    Link(host::Host& host, std::uint32_t location, uac2::caps::Capabilities capabilities, Open open)
        : capabilities(std::move(capabilities)), captured_(host, location), open_(std::move(open)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    host::Host& host() const { return *captured_.host; }
    std::uint32_t location() const { return captured_.location; }
    const Open& open() const { return open_; }
    const Controls& controls() const { return open_.controls; }
    std::shared_ptr<host::Interface> streaming_interface(std::uint8_t number) const;

    // Transfer memory that the bus may still use after a stream gave up waiting for it:
    // kept until the device has gone back to the system, which ends all its transfers.
    void park(std::shared_ptr<void> memory);

    const uac2::caps::Capabilities capabilities;
    std::atomic<bool> streaming{false};  // set while a stream runs on this DAC

private:
    // Members go in reverse order: close what is open, give the device back, and only
    // then free parked transfer memory.
    std::mutex parked_mutex_;
    std::vector<std::shared_ptr<void>> parked_;
    Captured captured_;
    Open open_;
};

}  // namespace usb_engine::dac
