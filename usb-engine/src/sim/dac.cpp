/*
 * Gives a test its handle on a simulated DAC and the bus the engine searches. A Dac and the device
 * handles made by Bus::devices share one detail::Core, so what a test sets through Dac acts on the
 * transfers and opens the engine makes through its handles. Dac's calls lock the core's mutex for
 * their whole length and return values rather than references, so a result is a snapshot. Bus has
 * a mutex of its own for the list of cores and the search failure.
 */
#include "usb_engine/sim/dac.hpp"

#include "core.hpp"
#include "handles.hpp"

namespace usb_engine::sim {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Status that lacks a code.
std::uint32_t code_of(host::Status status) {
    using host::Status;
    switch (status) {
    case Status::success: return 0;
    case Status::io: return 0xe00002bc;
    case Status::no_memory: return 0xe00002be;
    case Status::no_device: return 0xe00002c0;
    case Status::invalid_argument: return 0xe00002c2;
    case Status::busy: return 0xe00002c5;
    case Status::unsupported: return 0xe00002c7;
    case Status::not_open: return 0xe00002cd;
    case Status::not_permitted: return 0xe00002e2;
    case Status::overflow: return 0xe00002e8;
    case Status::interrupted: return 0xe00002e9;
    case Status::aborted: return 0xe00002eb;
    case Status::too_late: return 0xe00002ee;
    case Status::too_early: return 0xe00002ef;
    case Status::not_found: return 0xe00002f0;
    case Status::stalled: return 0xe000404f;
    case Status::timeout: return 0xe0004051;
    case Status::no_completion_queue: return 0xe000405f;
    // Nothing the simulated DAC has is read from a system's texts.
    case Status::damaged_descriptor:
    case Status::no_sound_card:
    case Status::no_stream_list:
    case Status::bad_stream_list: return 0;
    }
    // Reached only by a value outside the enumeration. The call goes one level deep, as io has its
    // own case, and gives 0xe00002bc.
    return code_of(Status::io);
}

}  // namespace

host::Error error(host::Status status) { return {status, code_of(status)}; }

// A DAC that is unplugged or not present reports absent, whatever owner the core still has stored.
Owner Dac::owner() const {
    std::lock_guard lock(core_->mutex);
    return core_->plugged && core_->present ? core_->owner : Owner::absent;
}

std::uint32_t Dac::rate() const {
    std::lock_guard lock(core_->mutex);
    return core_->rate;
}

// Empty when the core holds no volume for that channel, which differs from a stored volume of 0.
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

// An interface without an entry counts as being at alternate 0. The lookup uses find so that
// asking doesn't create an entry.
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

// Count and status change under one lock, so a submit never sees the new count with the old
// status. A second call replaces the count and doesn't add to it.
void Dac::fail_submits(unsigned count, host::Status status) {
    std::lock_guard lock(core_->mutex);
    core_->failing_submits = count;
    core_->submit_status = status;
}

void Dac::bad_packets(unsigned count, host::Status status) {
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

// An empty status lifts the failure again.
void Bus::fail_search(std::optional<host::Status> status) {
    std::lock_guard lock(mutex_);
    search_failure_ = status;
}

// Locks the bus first and then one core at a time; code that needs both mutexes must keep that
// order or risk a deadlock. With nothing plugged in, the result is an empty list and not an error.
host::Result<std::vector<std::shared_ptr<host::Device>>> Bus::devices() {
    std::lock_guard lock(mutex_);
    if (search_failure_) return std::unexpected(error(*search_failure_));
    std::vector<std::shared_ptr<host::Device>> list;
    for (const auto& core : cores_) {
        std::lock_guard core_lock(core->mutex);
        if (core->plugged && core->present) {
            // The generation is read under the same lock as the plugged check, so the handle
            // belongs to the enumeration that was just found present.
            list.push_back(std::make_shared<detail::DeviceHandle>(core, core->generation));
        }
    }
    return list;
}

}  // namespace usb_engine::sim
