#include "usb_engine/sim/dac.hpp"

#include "core.hpp"
#include "handles.hpp"

namespace usb_engine::sim {

Owner Dac::owner() const {
    std::lock_guard lock(core_->mutex);
    return core_->plugged && core_->present ? core_->owner : Owner::absent;
}

std::uint32_t Dac::rate() const {
    std::lock_guard lock(core_->mutex);
    return core_->rate;
}

std::optional<std::int16_t> Dac::volume(std::uint8_t channel) const {
    std::lock_guard lock(core_->mutex);
    const auto it = core_->volumes.find(channel);
    if (it == core_->volumes.end()) return std::nullopt;
    return it->second;
}

bool Dac::muted() const {
    std::lock_guard lock(core_->mutex);
    return core_->muted;
}

std::uint8_t Dac::alternate(std::uint8_t interface) const {
    std::lock_guard lock(core_->mutex);
    const auto it = core_->interfaces.find(interface);
    return it == core_->interfaces.end() ? 0 : it->second.alternate;
}

std::uint32_t Dac::feedback_value() const {
    std::lock_guard lock(core_->mutex);
    return core_->feedback_value();
}

Stats Dac::stats() const {
    std::lock_guard lock(core_->mutex);
    return core_->stats;
}

Recording Dac::recording() const {
    std::lock_guard lock(core_->mutex);
    return core_->recorder.recording();
}

void Dac::unplug() {
    std::lock_guard lock(core_->mutex);
    core_->unplug();
}

void Dac::plug() {
    std::lock_guard lock(core_->mutex);
    core_->plug();
}

void Dac::refuse(const RequestFault& fault) {
    std::lock_guard lock(core_->mutex);
    core_->faults.push_back(fault);
}

void Dac::hold(bool held) {
    std::lock_guard lock(core_->mutex);
    core_->held = held;
}

void Dac::fail_submits(unsigned count, host::Return code) {
    std::lock_guard lock(core_->mutex);
    core_->failing_submits = count;
    core_->submit_code = code;
}

void Dac::bad_packets(unsigned count, host::Return status) {
    std::lock_guard lock(core_->mutex);
    core_->failing_packets = count;
    core_->packet_status = status;
}

void Dac::delay_completions(std::chrono::nanoseconds delay) {
    std::lock_guard lock(core_->mutex);
    core_->completion_delay = delay;
}

void Dac::stop_completions() {
    std::lock_guard lock(core_->mutex);
    core_->completions_stopped = true;
}

Bus::Bus(Clock& clock) : clock_(clock) {}
Bus::~Bus() = default;

std::shared_ptr<Dac> Bus::add(DacConfig config) {
    auto core = std::make_shared<detail::Core>(clock_, std::move(config));
    std::lock_guard lock(mutex_);
    cores_.push_back(core);
    return std::make_shared<Dac>(core);
}

void Bus::fail_search(std::optional<host::Return> code) {
    std::lock_guard lock(mutex_);
    search_error_ = code;
}

host::Result<std::vector<std::shared_ptr<host::Device>>> Bus::devices() {
    std::lock_guard lock(mutex_);
    if (search_error_) return std::unexpected(*search_error_);
    std::vector<std::shared_ptr<host::Device>> list;
    for (const auto& core : cores_) {
        std::lock_guard core_lock(core->mutex);
        if (core->plugged && core->present) {
            list.push_back(std::make_shared<detail::DeviceHandle>(core, core->generation));
        }
    }
    return list;
}

}  // namespace usb_engine::sim
