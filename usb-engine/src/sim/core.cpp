#include "core.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "uac2/descriptor.hpp"
#include "util/byte_order.hpp"

namespace usb_engine::sim::detail {

namespace ret = host::ret;
using std::chrono::nanoseconds;

namespace {
// Where the bus's frame counter stood when the clock started; not 0, so that nobody
// gets away with assuming it.
constexpr std::uint64_t first_bus_frame = 0x4000;
constexpr nanoseconds microframe_time = nanoseconds(std::chrono::seconds(1)) / uac2::microframes_per_second;
constexpr std::int64_t billion = 1'000'000'000;

std::unexpected<Return> fail(Return code) { return std::unexpected(code); }

bool matches(const RequestFault& fault, const host::ControlSetup& setup) {
    return fault.count > 0 && (!fault.request_type || *fault.request_type == setup.request_type) &&
           (!fault.request || *fault.request == setup.request) &&
           (!fault.selector || *fault.selector == setup.value >> 8) &&
           (!fault.entity || *fault.entity == setup.index >> 8);
}

std::vector<std::uint8_t> rate_range(const DacConfig& config) {
    if (config.rate_range_reply) return *config.rate_range_reply;
    return uac2::testing::clock_range_reply(uac2::testing::discrete(config.rates));
}

std::vector<std::uint8_t> volume_range(const FeatureUnit& unit) {
    if (unit.range_reply) return *unit.range_reply;
    const uac2::testing::VolumeRange range{unit.min, unit.max, unit.resolution};
    return uac2::testing::volume_range_reply(std::span(&range, 1));
}
}  // namespace

Core::Core(Clock& clock_, DacConfig config_)
    : clock(clock_),
      config(std::move(config_)),
      layout(layout::read(config.descriptor)),
      recorder(config.record_file ? Recorder(*config.record_file) : Recorder()) {
    owner = config.captured ? Owner::captured : Owner::system;
    plug_state();
}

void Core::plug_state() {
    configuration = layout.configuration_value;
    for (const auto number : layout.interfaces) interfaces[number] = InterfaceState{};
    rate = config.rate;
    pending_rate.reset();
    volumes.clear();
    if (config.feature_unit && config.feature_unit->volume) {
        const auto initial = config.feature_unit->initial;
        if (*config.feature_unit->volume == VolumeChannels::master) {
            volumes[0] = initial;
        } else {
            volumes[1] = initial;
            volumes[2] = initial;
        }
    }
    muted = config.feature_unit && config.feature_unit->muted;
    volume_sticky = false;
}

std::uint64_t Core::microframe_now() const {
    return first_bus_frame * 8 + static_cast<std::uint64_t>(clock.now() / microframe_time);
}

nanoseconds Core::time_of(std::uint64_t microframe) const {
    return microframe_time * static_cast<std::int64_t>(microframe - first_bus_frame * 8);
}

std::uint32_t Core::feedback_value() const {
    const long double actual = rate * (1.0L + config.drift_ppm / 1e6L);
    // High speed: frames per microframe in 16.16; full speed: per frame in 10.14.
    const long double value =
        config.speed >= host::Speed::high ? actual * 65536 / uac2::microframes_per_second : actual * 16384 / 1000;
    return static_cast<std::uint32_t>(std::llround(value));
}

std::vector<std::string> Core::descendants() const {
    std::vector<std::string> classes;
    for (std::size_t i = 0; i < layout.interfaces.size(); ++i) {
        classes.emplace_back("IOUSBHostInterface");
        if (i == 0 && owner == Owner::system) {
            classes.insert(classes.end(), config.drivers.begin(), config.drivers.end());
        }
    }
    return classes;
}

Result<void> Core::control(std::uint64_t handle_generation, const host::ControlSetup& setup,
                           std::span<const std::uint8_t> out, std::uint16_t length,
                           std::vector<std::uint8_t>* reply, host::Timeouts timeouts) {
    std::unique_lock lock(mutex);
    if (!live(handle_generation)) return fail(ret::no_device);
    for (auto& fault : faults) {
        if (!matches(fault, setup)) continue;
        if (fault.count != ~0u) --fault.count;
        const auto code = fault.code;
        if (fault.times_out) {
            lock.unlock();
            clock.sleep_for(timeouts.completion);
        }
        return fail(code);
    }
    return class_request(setup, out, length, reply);
}

Result<void> Core::class_request(const host::ControlSetup& setup,
                                 std::span<const std::uint8_t> out, std::uint16_t length,
                                 std::vector<std::uint8_t>* reply) {
    const bool in = (setup.request_type & 0x80) != 0;
    const bool class_to_interface = (setup.request_type & 0x7f) == 0x21;
    const std::uint8_t entity = setup.index >> 8;
    const std::uint8_t selector = setup.value >> 8;
    const std::uint8_t channel = setup.value & 0xff;
    const bool get_cur = in && setup.request == 0x01;
    const bool get_range = in && setup.request == 0x02;
    const bool set_cur = !in && setup.request == 0x01;
    auto answer = [&](std::vector<std::uint8_t> bytes) -> Result<void> {
        if (bytes.size() > length) bytes.resize(length);
        *reply = std::move(bytes);
        return {};
    };
    if (!class_to_interface || !layout.control_interface ||
        (setup.index & 0xff) != *layout.control_interface) {
        return fail(ret::usb_pipe_stalled);
    }

    if (std::ranges::find(layout.clocks, entity) != layout.clocks.end() && selector == 0x01 &&
        channel == 0) {
        if (get_cur) {
            if (pending_rate && config.confirm == Confirm::after_polls) {
                if (polls_left == 0) {
                    rate = *pending_rate;
                    pending_rate.reset();
                } else {
                    --polls_left;
                }
            }
            std::vector<std::uint8_t> bytes;
            util::append_le(bytes, rate);
            return answer(std::move(bytes));
        }
        if (get_range) return answer(rate_range(config));
        if (set_cur && out.size() == 4) {
            const auto wanted = util::load_le<std::uint32_t>(out.data());
            if (std::ranges::find(config.rates, wanted) == config.rates.end()) {
                return fail(ret::usb_pipe_stalled);
            }
            switch (config.confirm) {
                case Confirm::at_once:
                    rate = wanted;
                    break;
                case Confirm::after_polls:
                    pending_rate = wanted;
                    polls_left = config.confirm_polls;
                    break;
                case Confirm::never:
                    break;
            }
            restart_fifo();
            return {};
        }
        return fail(ret::usb_pipe_stalled);
    }

    if (config.feature_unit && layout.feature_unit && entity == *layout.feature_unit) {
        const auto& unit = *config.feature_unit;
        if (selector == 0x01 && unit.mute && channel == 0) {
            if (get_cur) return answer({static_cast<std::uint8_t>(muted ? 1 : 0)});
            if (set_cur && out.size() == 1) {
                muted = out[0] != 0;
                return {};
            }
        }
        if (selector == 0x02 && volumes.contains(channel)) {
            if (get_cur) {
                std::vector<std::uint8_t> bytes;
                util::append_le(bytes, volumes[channel]);
                return answer(std::move(bytes));
            }
            if (get_range) return answer(volume_range(unit));
            if (set_cur && out.size() == 2) {
                const auto value = util::load_le<std::int16_t>(out.data());
                if (!volume_sticky) volumes[channel] = std::clamp(value, unit.min, unit.max);
                return {};
            }
        }
    }
    return fail(ret::usb_pipe_stalled);
}

Result<void> Core::open_interface(std::uint64_t handle_generation, std::uint8_t number) {
    if (!live(handle_generation)) return fail(ret::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end()) return fail(ret::not_found);
    // A system driver or another program holds the interfaces.
    if (owner == Owner::system || held || it->second.open) return fail(ret::exclusive_access);
    it->second.open = true;
    return {};
}

Result<void> Core::close_interface(std::uint64_t handle_generation, std::uint8_t number) {
    if (!live(handle_generation)) return fail(ret::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end() || !it->second.open) return fail(ret::not_open);
    end_transfers([&](const Transfer& t) { return t.interface == number; }, ret::aborted);
    it->second.open = false;
    return {};
}

Result<void> Core::set_alternate(std::uint64_t handle_generation, std::uint8_t number,
                                 std::uint8_t alternate) {
    if (!live(handle_generation)) return fail(ret::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end() || !it->second.open) return fail(ret::not_open);
    if (layout.find(number, alternate) == nullptr) return fail(ret::bad_argument);
    end_transfers([&](const Transfer& t) { return t.interface == number; }, ret::aborted);
    it->second.alternate = alternate;
    restart_fifo();
    return {};
}

Result<const layout::Endpoint*> Core::pipe(std::uint64_t handle_generation, std::uint8_t number,
                                           std::uint8_t pipe_ref) const {
    if (!live(handle_generation)) return fail(ret::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end() || !it->second.open) return fail(ret::not_open);
    const auto* alt = layout.find(number, it->second.alternate);
    if (alt == nullptr || pipe_ref == 0 || pipe_ref > alt->endpoints.size()) {
        return fail(ret::bad_argument);
    }
    return &alt->endpoints[pipe_ref - 1];
}

Result<void> Core::submit(std::uint64_t handle_generation, std::uint8_t number,
                          IsochRequest request) {
    const auto endpoint = pipe(handle_generation, number, request.pipe);
    if (!endpoint) return fail(endpoint.error());
    const auto& ep = **endpoint;
    const bool out = (ep.address & 0x80) == 0;
    if ((ep.attributes & 3) != 1 || out != request.out || request.frames.empty()) {
        return fail(ret::bad_argument);
    }
    auto box = interfaces[number].box.lock();
    if (!box) return fail(ret::usb_no_async_port);
    if (failing_submits > 0) {
        --failing_submits;
        return fail(submit_code);
    }
    const auto now_frame = bus_frame_now();
    if (request.frame_start <= now_frame) return fail(ret::iso_too_old);
    if (request.frame_start > now_frame + 1000) return fail(ret::iso_too_new);

    std::size_t total = 0;
    for (const auto& frame : request.frames) {
        if (frame.requested > ep.max_packet_bytes) return fail(ret::bad_argument);
        total += frame.requested;
    }
    if ((out ? request.data.size() : request.buffer.size()) < total) {
        return fail(ret::bad_argument);
    }
    const auto& transfer = free_transfer();
    auto& t = *transfer;
    t.result.assign(request.frames.begin(), request.frames.end());
    for (auto& entry : t.result) {
        entry.status = ret::success;
        entry.actual = 0;
    }
    const unsigned exponent = std::min<unsigned>(std::max<unsigned>(ep.interval, 1) - 1, 15);
    t.microframes_per_entry = (config.speed >= host::Speed::high ? 1u : 8u) << exponent;
    t.serial = ++serials;
    t.in_flight = true;
    t.generation = generation;
    t.interface = number;
    t.pipe = request.pipe;
    t.out = out;
    const auto* alt = layout.find(number, interfaces[number].alternate);
    t.frame_size = alt != nullptr ? unsigned{alt->subslot} * alt->channels : 0;
    t.first_microframe = request.frame_start * 8;
    t.out_data = out ? request.data.first(total) : std::span<const std::uint8_t>{};
    if (out) {
        t.in_data.clear();
    } else {
        t.in_data.assign(total, 0);
    }
    t.next = 0;
    t.next_offset = 0;
    t.in_buffer = request.buffer;
    t.frames = request.frames;
    t.done = std::move(request.done);
    t.box = box;
    t.code = ret::success;
    transfers.push_back(transfer);
    // A weak core and a serial: small enough for the clock to keep without allocating.
    clock.schedule(time_of(t.end_microframe()), [core = weak_from_this(), serial = t.serial] {
        auto self = core.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex);
        if (self->completions_stopped) return;
        const auto it = std::ranges::find_if(
            self->transfers, [&](const std::shared_ptr<Transfer>& in) { return in->serial == serial; });
        if (it == self->transfers.end()) return;
        const auto found = *it;
        self->run(*found);
        self->finish(found, ret::success);
    });
    return {};
}

const std::shared_ptr<Transfer>& Core::free_transfer() {
    for (const auto& transfer : pool) {
        // Held by nobody else: no delivery of it is pending on any thread. The fence
        // orders that delivery's last reads before the reuse.
        if (!transfer->in_flight && transfer.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return transfer;
        }
    }
    return pool.emplace_back(std::make_shared<Transfer>());
}

Result<void> Core::abort(std::uint64_t handle_generation, std::uint8_t number,
                         std::uint8_t pipe_ref) {
    const auto endpoint = pipe(handle_generation, number, pipe_ref);
    if (!endpoint) return fail(endpoint.error());
    end_transfers([&](const Transfer& t) { return t.interface == number && t.pipe == pipe_ref; },
                  ret::aborted);
    return {};
}

void Core::run(Transfer& transfer) {
    const auto now = microframe_now();
    while (transfer.next < transfer.result.size() &&
           transfer.first_microframe + transfer.next * std::uint64_t{transfer.microframes_per_entry} <=
               now) {
        packet(transfer, transfer.next++);
    }
}

void Core::packet(Transfer& transfer, std::size_t entry) {
    auto& result = transfer.result[entry];
    const auto offset = transfer.next_offset;
    const auto requested = result.requested;
    transfer.next_offset += requested;
    const auto microframe =
        transfer.first_microframe + entry * std::uint64_t{transfer.microframes_per_entry};
    if (!transfer.out) {
        // Feedback: 4 bytes at high speed, 3 at full speed.
        const std::size_t size = std::min<std::size_t>(
            requested, config.speed >= host::Speed::high ? 4 : 3);
        std::array<std::uint8_t, 4> value{};
        util::store_le(value.data(), feedback_value());
        std::copy_n(value.begin(), size, transfer.in_data.begin() + static_cast<std::ptrdiff_t>(offset));
        result.status = ret::success;
        result.actual = static_cast<std::uint16_t>(size);
        return;
    }
    if (failing_packets > 0) {
        --failing_packets;
        result.status = packet_status;
        result.actual = 0;
        return;
    }
    result.status = ret::success;
    result.actual = requested;
    if (config.record) recorder.add(microframe, transfer.out_data.subspan(offset, requested));
    ++stats.packets;
    stats.bytes += requested;
    const unsigned frame_size = transfer.frame_size;
    if (frame_size == 0) return;
    if (requested % frame_size != 0) ++stats.bad_packets;
    take_frames(microframe, requested / frame_size);
}

void Core::take_frames(std::uint64_t microframe, std::uint64_t frames) {
    stats.frames += frames;
    const auto capacity = std::max<std::int64_t>(
        2, static_cast<std::int64_t>(std::llround(std::chrono::duration<double>(config.fifo).count() *
                                                  static_cast<double>(rate))));
    auto start_playing = [&] {
        if (fifo.buffered * 2 < static_cast<std::uint64_t>(capacity)) return;
        fifo.playing = true;
        fifo.start_microframe = microframe;
        fifo.received = static_cast<std::int64_t>(fifo.buffered);
        fifo.buffered = 0;
        stats.fifo_low = stats.fifo_high = fifo.received;
    };
    if (!fifo.playing) {
        fifo.buffered += frames;
        start_playing();
        return;
    }
    const auto elapsed = static_cast<__int128>(microframe - fifo.start_microframe);
    const auto played = static_cast<std::int64_t>(elapsed * rate * (billion + std::llround(config.drift_ppm * 1000)) /
                                                  (uac2::microframes_per_second * __int128{billion}));
    stats.played = fifo.played_before + static_cast<std::uint64_t>(std::min(played, fifo.received));
    std::int64_t level = fifo.received - played;
    if (level < 0) {
        // It ran dry before this packet came; it starts again once half full.
        ++stats.underflows;
        fifo.played_before += static_cast<std::uint64_t>(fifo.received);
        fifo.playing = false;
        fifo.buffered = frames;
        start_playing();
        return;
    }
    level += static_cast<std::int64_t>(frames);
    fifo.received += static_cast<std::int64_t>(frames);
    if (level > capacity) {
        ++stats.overflows;
        fifo.received -= level - capacity;
        level = capacity;
    }
    stats.fifo_low = std::min(stats.fifo_low, level);
    stats.fifo_high = std::max(stats.fifo_high, level);
}

void Core::restart_fifo() {
    fifo = Fifo{.played_before = stats.played};
}

template <class Pred>
void Core::end_transfers(Pred which, Return code) {
    for (std::size_t i = 0; i < transfers.size();) {
        const auto transfer = transfers[i];
        if (!which(*transfer)) {
            ++i;
            continue;
        }
        if (!completions_stopped) run(*transfer);
        for (auto k = transfer->next; k < transfer->result.size(); ++k) {
            transfer->result[k].status = code;
            transfer->result[k].actual = 0;
        }
        finish(transfer, code);  // takes it out of `transfers`
    }
}

void Core::end_all(Return code) {
    end_transfers([](const Transfer&) { return true; }, code);
}

void Delivery::operator()() {
    // On the waiting thread: the caller's frame list and buffer are its own.
    auto& t = *transfer_;
    for (std::size_t i = 0; i < t.result.size() && i < t.frames.size(); ++i) {
        t.frames[i].status = t.result[i].status;
        t.frames[i].actual = t.result[i].actual;
    }
    if (!t.out) {
        std::size_t offset = 0;
        for (const auto& entry : t.result) {
            std::copy_n(t.in_data.begin() + static_cast<std::ptrdiff_t>(offset), entry.actual,
                        t.in_buffer.begin() + static_cast<std::ptrdiff_t>(offset));
            offset += entry.requested;
        }
    }
    if (t.done) t.done(t.code);
}

void Core::finish(const std::shared_ptr<Transfer>& transfer, Return code) {
    transfer->in_flight = false;
    if (const auto it = std::ranges::find(transfers, transfer); it != transfers.end()) transfers.erase(it);
    transfer->code = code;
    Delivery deliver(transfer);
    if (completions_stopped) return;
    if (completion_delay > nanoseconds{0}) {
        clock.schedule(clock.now() + completion_delay,
                       [clock = &clock, box = transfer->box, deliver = std::move(deliver)]() mutable {
                           if (auto b = box.lock()) clock->post(*b, std::move(deliver));
                       });
    } else if (auto box = transfer->box.lock()) {
        clock.post(*box, std::move(deliver));
    }
}

void Core::reset_enumeration() {
    ++generation;
    device_open = false;
    for (auto& [number, state] : interfaces) state = InterfaceState{};
    restart_fifo();
}

void Core::reenumerate(std::uint32_t options) {
    end_all(ret::aborted);
    reset_enumeration();
    present = false;
    owner = (options & host::reenumerate::capture) != 0 ? Owner::captured : Owner::system;
    clock.schedule(clock.now() + config.reenumerate_time,
                   [core = weak_from_this(), expected = generation] {
                       if (auto self = core.lock()) {
                           std::lock_guard lock(self->mutex);
                           self->come_back(expected);
                       }
                   });
}

void Core::come_back(std::uint64_t expected_generation) {
    if (generation != expected_generation || !plugged) return;
    present = true;
    configuration = layout.configuration_value;
    volume_sticky = false;
    if (owner == Owner::captured && config.volume_on_capture) {
        for (auto& [channel, value] : volumes) value = config.volume_on_capture->value;
        volume_sticky = config.volume_on_capture->sticky;
    }
}

void Core::unplug() {
    if (!plugged) return;
    end_all(ret::no_device);
    reset_enumeration();
    plugged = false;
}

void Core::plug() {
    if (plugged) return;
    reset_enumeration();
    plugged = true;
    present = true;
    owner = Owner::system;
    plug_state();
}

}  // namespace usb_engine::sim::detail
