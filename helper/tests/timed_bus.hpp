#pragma once
// The simulated bus as the player's tests see it: every volume SET CUR is noted with its
// moment on the virtual clock, and every thread of the code under test that makes a class
// request (the volume ramp) counts as a member of that clock from its first request until
// it ends, so that time stands still while it works and its pauses come out exact.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "forwarding.hpp"  // usb-engine's test helpers
#include "usb_engine/host.hpp"
#include "usb_engine/sim/dac.hpp"

namespace helper::testing {

namespace host = usb_engine::host;

struct VolumeSet {
    std::chrono::nanoseconds at;
    std::int16_t value;  // 1/256 dB
    friend bool operator==(const VolumeSet&, const VolumeSet&) = default;
};

class TimedBus final : public host::Host {
public:
    explicit TimedBus(usb_engine::sim::Clock& clock) : clock_(clock), bus_(clock) {}

    usb_engine::sim::Bus& sim() { return bus_; }

    host::Result<std::vector<std::shared_ptr<host::Device>>> devices() override {
        auto devices = bus_.devices();
        if (devices) {
            for (auto& device : *devices) device = std::make_shared<TimedDevice>(*this, std::move(device));
        }
        return devices;
    }
    host::Clock& clock() override { return clock_; }

    std::vector<VolumeSet> volume_sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    void forget_sets() {
        std::lock_guard lock(mutex_);
        sets_.clear();
    }
    // Waits (in real time, generously) until at least `count` volume sets were made.
    bool wait_for_sets(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sets_.size() >= count; });
    }

private:
    class TimedDevice final : public usb_engine::testing::ForwardingDevice {
    public:
        TimedDevice(TimedBus& bus, std::shared_ptr<host::Device> real)
            : ForwardingDevice(std::move(real)), bus_(bus) {}

        host::Result<void> control_in(const host::ControlSetup& setup, std::uint16_t length,
                                      std::vector<std::uint8_t>& reply, host::Timeouts timeouts) override {
            bus_.enroll();
            return ForwardingDevice::control_in(setup, length, reply, timeouts);
        }
        host::Result<void> control_out(const host::ControlSetup& setup, std::span<const std::uint8_t> data,
                                       host::Timeouts timeouts) override {
            bus_.enroll();
            auto result = ForwardingDevice::control_out(setup, data, timeouts);
            if (result) bus_.note(setup, data);
            return result;
        }

    private:
        TimedBus& bus_;
    };

    void enroll() {
        if (std::this_thread::get_id() == test_thread_) return;
        // Left when the thread ends.
        thread_local std::optional<usb_engine::sim::Clock::Member> member;
        if (!member) member.emplace(clock_);
    }

    void note(const host::ControlSetup& setup, std::span<const std::uint8_t> data) {
        const bool volume_set = setup.request_type == 0x21 && setup.request == 0x01 && setup.value >> 8 == 0x02;
        if (!volume_set || data.size() != 2) return;
        const auto value = static_cast<std::int16_t>(data[0] | data[1] << 8);
        {
            std::lock_guard lock(mutex_);
            sets_.push_back({clock_.now(), value});
        }
        changed_.notify_all();
    }

    usb_engine::sim::Clock& clock_;
    usb_engine::sim::Bus bus_;
    const std::thread::id test_thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<VolumeSet> sets_;
};

}  // namespace helper::testing
