/*
 * Implements the host's device, interface and completion queue on top of the simulated Core.
 * Handles hold no device state: they carry a shared core, the generation they were made for and,
 * for interfaces, a number. Most calls lock the core's mutex, ask whether that generation is still
 * live, and then read or change the core or pass the work on to it. The usual path is to open the
 * device, set a configuration, list the interfaces, open one, create its completion queue and
 * submit isochronous transfers.
 */
#include "handles.hpp"

#include "util/byte_order.hpp"

namespace usb_engine::sim::detail {

namespace {

// Completion queue whose waits run on the simulation's Clock, not on real time. The thread that
// constructs it joins the clock's members; its id is kept so that the destructor takes out the
// same thread, even when it runs on another one.
class Queue final : public host::CompletionQueue {
public:
    explicit Queue(Clock& clock)
        : clock_(clock), box_(std::make_shared<Clock::Mailbox>()), thread_(std::this_thread::get_id()) {
        clock_.join_members(thread_);
    }
    ~Queue() override {
        // Gives up the mailbox before the thread leaves the clock, so the queue no longer keeps it
        // alive by the time its thread stops being a member.
        box_.reset();
        clock_.leave_members(thread_);
    }
    bool wait(std::chrono::nanoseconds timeout) override { return clock_.wait(*box_, timeout); }
    // Weak, so that the core's reference doesn't keep the mailbox alive after the queue is
    // destroyed.
    std::weak_ptr<Clock::Mailbox> box() const { return box_; }

private:
    Clock& clock_;
    std::shared_ptr<Clock::Mailbox> box_;
    std::thread::id thread_;
};

// Open state, alternate setting and mailbox sit in the core under the interface number. Two
// handles with the same number and generation therefore see each other's changes.
class InterfaceHandle final : public host::Interface {
public:
    InterfaceHandle(std::shared_ptr<Core> core, std::uint64_t generation, std::uint8_t number)
        : core_(std::move(core)), generation_(generation), number_(number) {}

    // Needs a live device but not an open interface, unlike num_endpoints.
    Result<std::uint8_t> number() override {
        std::lock_guard lock(core_->mutex);
        if (!core_->live(generation_)) return fail(Status::no_device);
        return number_;
    }
    Result<void> open() override {
        std::lock_guard lock(core_->mutex);
        return core_->open_interface(generation_, number_);
    }
    Result<void> close() override {
        std::lock_guard lock(core_->mutex);
        return core_->close_interface(generation_, number_);
    }
    Result<void> set_alternate(std::uint8_t alternate) override {
        std::lock_guard lock(core_->mutex);
        return core_->set_alternate(generation_, number_, alternate);
    }
    Result<std::uint8_t> num_endpoints() override {
        std::lock_guard lock(core_->mutex);
        if (!core_->live(generation_)) return fail(Status::no_device);
        const auto& state = core_->interfaces[number_];
        if (!state.open) return fail(Status::not_open);
        // Counts the endpoints of the alternate selected now, so the answer changes with
        // set_alternate. An alternate the descriptor doesn't have counts as having none.
        const auto* alt = core_->layout.find(number_, state.alternate);
        return static_cast<std::uint8_t>(alt != nullptr ? alt->endpoints.size() : 0);
    }
    Result<host::PipeProperties> pipe_properties(std::uint8_t pipe) override {
        std::lock_guard lock(core_->mutex);
        const auto endpoint = core_->pipe(generation_, number_, pipe);
        if (!endpoint) return std::unexpected(endpoint.error());
        // The first star unwraps the Result, the second follows what it holds to the endpoint.
        const auto& ep = **endpoint;
        // Splits the descriptor's packed fields. Address 0x81 gives direction in and number 1;
        // attributes 0x05 give type 1, as only the low two bits hold the transfer type. The cast
        // relies on host::TransferType using the same numbers as USB.
        return host::PipeProperties{
            .direction = (ep.address & 0x80) != 0 ? host::Direction::in : host::Direction::out,
            .number = static_cast<std::uint8_t>(ep.address & 0x0f),
            .type = static_cast<host::TransferType>(ep.attributes & 3),
            .max_packet_bytes = ep.max_packet_bytes,
            .interval = ep.interval};
    }
    Result<std::uint64_t> bus_frame_number() override {
        std::lock_guard lock(core_->mutex);
        if (!core_->live(generation_)) return fail(Status::no_device);
        return core_->bus_frame_now();
    }
    // Call it on the thread that is to be the clock's member, since Queue registers the calling
    // thread. The interface remembers one mailbox, so a second queue takes the place of the first.
    // The caller owns the queue.
    Result<std::unique_ptr<host::CompletionQueue>> create_completion_queue() override {
        std::lock_guard lock(core_->mutex);
        if (!core_->live(generation_)) return fail(Status::no_device);
        auto queue = std::make_unique<Queue>(core_->clock);
        core_->interfaces[number_].box = queue->box();
        return queue;
    }
    // Both directions go through the same Core::submit; the out flag tells them apart, and the
    // span for the other direction stays empty.
    Result<void> write_isoch(std::uint8_t pipe, std::span<const std::uint8_t> data,
                             std::uint64_t frame_start, std::span<host::IsochPacket> packets,
                             host::Completion done) override {
        std::lock_guard lock(core_->mutex);
        return core_->submit(generation_, number_,
                             IsochRequest{.pipe = pipe,
                                          .frame_start = frame_start,
                                          .packets = packets,
                                          .out = true,
                                          .data = data,
                                          .buffer = {},
                                          .done = std::move(done)});
    }
    Result<void> read_isoch(std::uint8_t pipe, std::span<std::uint8_t> buffer,
                            std::uint64_t frame_start, std::span<host::IsochPacket> packets,
                            host::Completion done) override {
        std::lock_guard lock(core_->mutex);
        return core_->submit(generation_, number_,
                             IsochRequest{.pipe = pipe,
                                          .frame_start = frame_start,
                                          .packets = packets,
                                          .out = false,
                                          .data = {},
                                          .buffer = buffer,
                                          .done = std::move(done)});
    }
    Result<void> abort_pipe(std::uint8_t pipe) override {
        std::lock_guard lock(core_->mutex);
        return core_->abort(generation_, number_, pipe);
    }

private:
    std::shared_ptr<Core> core_;
    std::uint64_t generation_;
    std::uint8_t number_;
};
}  // namespace

// Shared path of the simple getters: lock, check the generation, then run get. As get runs with
// the mutex held, it must not call anything that locks it again. T can't be deduced, so callers
// name it.
template <class T, class Get>
Result<T> DeviceHandle::read(Get get) {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    return get(*core_);
}

Result<std::uint32_t> DeviceHandle::location() {
    return read<std::uint32_t>([](Core& c) { return c.config.location; });
}
Result<host::Speed> DeviceHandle::speed() {
    return read<host::Speed>([](Core& c) { return c.config.speed; });
}
Result<std::uint16_t> DeviceHandle::vendor() {
    return read<std::uint16_t>([](Core& c) { return c.config.vendor; });
}
Result<std::uint16_t> DeviceHandle::product() {
    return read<std::uint16_t>([](Core& c) { return c.config.product; });
}
Result<std::uint16_t> DeviceHandle::release() {
    return read<std::uint16_t>([](Core& c) { return c.config.release; });
}
Result<std::uint8_t> DeviceHandle::configuration() {
    return read<std::uint8_t>([](Core& c) { return c.configuration; });
}
Result<std::uint64_t> DeviceHandle::bus_frame_number() {
    return read<std::uint64_t>([](Core& c) { return c.bus_frame_now(); });
}

std::optional<std::string> DeviceHandle::product_name() {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return std::nullopt;
    return core_->config.product_name;
}

// False has two meanings here: the device is gone, or its owner is not the system.
bool DeviceHandle::has_driver() {
    std::lock_guard lock(core_->mutex);
    return core_->live(generation_) && core_->owner == Owner::system;
}

// Only index 0 exists. The result is cut to the total length stored at offset 2 but never goes
// beyond the bytes held: with 220 bytes held, a stored 200 gives 200 and a stored 300 gives 220.
// Fewer than four bytes have no complete length field and are returned whole. On failure, out is
// left as it was.
Result<void> DeviceHandle::configuration_descriptor(std::uint8_t index,
                                                    std::vector<std::uint8_t>& out) {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    const auto& bytes = core_->config.descriptor;
    if (index != 0 || bytes.empty()) return fail(Status::not_found);
    std::size_t total = bytes.size();
    if (bytes.size() >= 4) total = std::min<std::size_t>(total, util::load_le<std::uint16_t>(bytes.data() + 2));
    out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(total));
    return {};
}

// Taking and giving back are both a reenumeration and differ only in the new owner. Neither needs
// the device to be open.
Result<void> DeviceHandle::take_from_system() {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    core_->reenumerate(Owner::captured);
    return {};
}

Result<void> DeviceHandle::give_back_to_system() {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    core_->reenumerate(Owner::system);
    return {};
}

Result<void> DeviceHandle::open() {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    // Busy covers both a hold set through Dac::hold and a device that is already open. The open
    // flag is in the core, so an open through any other handle counts too.
    if (core_->held || core_->device_open) return fail(Status::busy);
    core_->device_open = true;
    return {};
}

Result<void> DeviceHandle::close() {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    if (!core_->device_open) return fail(Status::not_open);
    core_->device_open = false;
    return {};
}

Result<void> DeviceHandle::set_configuration(std::uint8_t value) {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    if (!core_->device_open) return fail(Status::not_open);
    // Zero is accepted as the unconfigured state, after which interfaces() gives an empty list.
    // Any other value must be the one in the descriptor.
    if (value != 0 && value != core_->layout.configuration_value) return fail(Status::invalid_argument);
    // Ends the transfers before the interface states are replaced, so none carries on under a
    // state that has been reset.
    core_->end_all(Status::aborted);
    // Puts back the default state, which also drops the mailbox. After a new configuration,
    // interfaces have to be opened again and given a new completion queue.
    for (auto& [number, state] : core_->interfaces) state = InterfaceState{};
    core_->configuration = value;
    return {};
}

Result<void> DeviceHandle::control_in(const host::ControlSetup& setup, std::uint16_t length,
                                      std::vector<std::uint8_t>& reply, host::Timeouts timeouts) {
    // Cleared before the first check, so a refused request can't leave an earlier reply in place.
    reply.clear();
    // Bit 7 of the request type set means device to host: 0xa1 passes, 0x21 is refused.
    // control_out tests for the opposite.
    if ((setup.request_type & 0x80) == 0) return fail(Status::invalid_argument);
    // Unlike the other calls into the core, control is entered without the mutex held.
    return core_->control(generation_, setup, {}, length, &reply, timeouts);
}

Result<void> DeviceHandle::control_out(const host::ControlSetup& setup,
                                       std::span<const std::uint8_t> data, host::Timeouts timeouts) {
    // The length field of a control request has 16 bits. Refusing more than 65535 bytes here keeps
    // the cast below from cutting the size.
    if ((setup.request_type & 0x80) != 0 || data.size() > 0xffff) return fail(Status::invalid_argument);
    return core_->control(generation_, setup, data, static_cast<std::uint16_t>(data.size()), nullptr,
                          timeouts);
}

// Each call makes new handles, one per interface number and not one per alternate setting. They
// share the core, so they stay usable after this device handle is destroyed.
Result<std::vector<std::shared_ptr<host::Interface>>> DeviceHandle::interfaces() {
    std::lock_guard lock(core_->mutex);
    if (!core_->live(generation_)) return fail(Status::no_device);
    std::vector<std::shared_ptr<host::Interface>> list;
    if (core_->configuration == 0) return list;
    for (const auto number : core_->layout.interfaces) {
        list.push_back(std::make_shared<InterfaceHandle>(core_, generation_, number));
    }
    return list;
}

}  // namespace usb_engine::sim::detail
