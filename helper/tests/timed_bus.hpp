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
    class TimedDevice final : public host::Device {
    public:
        TimedDevice(TimedBus& bus, std::shared_ptr<host::Device> real) : bus_(bus), real_(std::move(real)) {}

        host::Result<std::uint32_t> location() override { return real_->location(); }
        host::Result<host::Speed> speed() override { return real_->speed(); }
        host::Result<std::uint16_t> vendor() override { return real_->vendor(); }
        host::Result<std::uint16_t> product() override { return real_->product(); }
        host::Result<std::uint16_t> release() override { return real_->release(); }
        std::optional<std::string> product_name() override { return real_->product_name(); }
        bool has_driver() override { return real_->has_driver(); }
        host::Result<void> configuration_descriptor(std::uint8_t index, std::vector<std::uint8_t>& out) override {
            return real_->configuration_descriptor(index, out);
        }
        host::Result<void> take_from_system() override { return real_->take_from_system(); }
        host::Result<void> give_back_to_system() override { return real_->give_back_to_system(); }
        host::Result<void> open() override { return real_->open(); }
        host::Result<void> close() override { return real_->close(); }
        host::Result<std::uint8_t> configuration() override { return real_->configuration(); }
        host::Result<void> set_configuration(std::uint8_t value) override { return real_->set_configuration(value); }
        host::Result<void> control_in(const host::ControlSetup& setup, std::uint16_t length,
                                      std::vector<std::uint8_t>& reply, host::Timeouts timeouts) override {
            bus_.enroll();
            return real_->control_in(setup, length, reply, timeouts);
        }
        host::Result<void> control_out(const host::ControlSetup& setup, std::span<const std::uint8_t> data,
                                       host::Timeouts timeouts) override {
            bus_.enroll();
            auto result = real_->control_out(setup, data, timeouts);
            if (result) bus_.note(setup, data);
            return result;
        }
        host::Result<std::vector<std::shared_ptr<host::Interface>>> interfaces() override {
            return real_->interfaces();
        }
        host::Result<std::uint64_t> bus_frame_number() override { return real_->bus_frame_number(); }

    private:
        TimedBus& bus_;
        std::shared_ptr<host::Device> real_;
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
