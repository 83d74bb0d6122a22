/*
 * Plays a USB audio device on a simulated bus. Control requests read and change its rate, volume
 * and mute, while isochronous transfers are queued and completed at moments of the clock. `submit`
 * schedules one action for a transfer's end; that action puts the packets on the bus, where audio
 * goes to the recorder and to a FIFO worked out by arithmetic, and `finish` posts a `Delivery` for
 * the thread that waits on the mailbox. Re-enumeration, unplug and plug raise `generation`, which
 * turns older handles stale. `control` takes the mutex itself; the other calls rely on the
 * caller's lock.
 */
#include "core.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "uac2/descriptor.hpp"
#include "util/byte_order.hpp"

namespace usb_engine::sim::detail {

using std::chrono::nanoseconds;

namespace {
// Where the bus's frame counter stood when the clock started; not 0, so that nobody
// gets away with assuming it.
constexpr std::uint64_t first_bus_frame = 0x4000;
constexpr nanoseconds microframe_time = nanoseconds(std::chrono::seconds(1)) / uac2::microframes_per_second;
constexpr std::int64_t billion = 1'000'000'000;

// An unset field matches any request, and a count of 0 matches none. Selector and entity are high
// bytes: a `value` of 0x0100 has selector 1, an `index` of 0x0900 has entity 9.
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

// `layout` and `recorder` are made from `config`, so it has to stay declared ahead of both.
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
    // The keys are the channels the device answers for: 0 alone for a master volume, otherwise 1
    // and 2. A request for a channel without a key stalls.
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

// Counts from 0x4000 * 8 = 131072: after 1 ms, which is 8 microframes of 125 µs, it gives 131080,
// and that is bus frame 16385.
std::uint64_t Core::microframe_now() const {
    return first_bus_frame * 8 + static_cast<std::uint64_t>(clock.now() / microframe_time);
}

nanoseconds Core::time_of(std::uint64_t microframe) const {
    return microframe_time * static_cast<std::int64_t>(microframe - first_bus_frame * 8);
}

// At 48000 Hz without drift this gives 48000 * 65536 / 8000 = 393216 at high speed, 6 frames per
// microframe, and 48000 * 16384 / 1000 = 786432 at full speed, 48 per frame. It follows `rate`, so
// a rate still pending does not show.
std::uint32_t Core::feedback_value() const {
    const long double actual = rate * (1.0L + config.drift_ppm / 1e6L);
    // High speed: frames per microframe in 16.16; full speed: per frame in 10.14.
    const long double value =
        config.speed >= host::Speed::high ? actual * 65536 / uac2::microframes_per_second : actual * 16384 / 1000;
    return static_cast<std::uint32_t>(std::llround(value));
}

Result<void> Core::control(std::uint64_t handle_generation, const host::ControlSetup& setup,
                           std::span<const std::uint8_t> out, std::uint16_t length,
                           std::vector<std::uint8_t>* reply, host::Timeouts timeouts) {
    std::unique_lock lock(mutex);
    if (!live(handle_generation)) return fail(Status::no_device);
    // The first fault that matches decides and uses up one of its count; a count of ~0u does not
    // run down.
    for (auto& fault : faults) {
        if (!matches(fault, setup)) continue;
        if (fault.count != ~0u) --fault.count;
        const auto status = fault.status;
        if (fault.times_out) {
            // The lock must go before the sleep: in virtual time the sleeping thread may itself
            // run a transfer's completion action, which takes this mutex. `status` was copied
            // first, as `faults` may change meanwhile.
            lock.unlock();
            clock.sleep_for(timeouts.completion);
        }
        return fail(status);
    }
    return class_request(setup, out, length, reply);
}

// Takes the setup packet apart: request type 0xA1 reads and 0x21 writes, `index` holds entity and
// interface, `value` holds selector and channel. What no branch answers ends in a stall. `reply`
// must not be null for a read.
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
        return fail(Status::stalled);
    }

    if (std::ranges::find(layout.clocks, entity) != layout.clocks.end() && selector == 0x01 &&
        channel == 0) {
        if (get_cur) {
            // With `confirm_polls` at 2, two reads still give the old rate and the third gives the
            // new one; at 0 the first read already does.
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
                return fail(Status::stalled);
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
        return fail(Status::stalled);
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
        // The check also keeps `volumes[channel]` from adding a channel that the device lacks.
        if (selector == 0x02 && volumes.contains(channel)) {
            if (get_cur) {
                std::vector<std::uint8_t> bytes;
                util::append_le(bytes, volumes[channel]);
                return answer(std::move(bytes));
            }
            if (get_range) return answer(volume_range(unit));
            if (set_cur && out.size() == 2) {
                const auto value = util::load_le<std::int16_t>(out.data());
                // A sticky volume accepts the request and ignores it. Otherwise a value out of
                // range is pulled to the nearer end: 50 with a `max` of 0 becomes 0. `std::clamp`
                // needs `min` no greater than `max`.
                if (!volume_sticky) volumes[channel] = std::clamp(value, unit.min, unit.max);
                return {};
            }
        }
    }
    return fail(Status::stalled);
}

Result<void> Core::open_interface(std::uint64_t handle_generation, std::uint8_t number) {
    if (!live(handle_generation)) return fail(Status::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end()) return fail(Status::not_found);
    // A system driver or another program holds the interfaces.
    if (owner == Owner::system || held || it->second.open) return fail(Status::busy);
    it->second.open = true;
    return {};
}

Result<void> Core::close_interface(std::uint64_t handle_generation, std::uint8_t number) {
    if (!live(handle_generation)) return fail(Status::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end() || !it->second.open) return fail(Status::not_open);
    end_transfers([&](const Transfer& t) { return t.interface == number; }, Status::aborted);
    it->second.open = false;
    return {};
}

Result<void> Core::set_alternate(std::uint64_t handle_generation, std::uint8_t number,
                                 std::uint8_t alternate) {
    if (!live(handle_generation)) return fail(Status::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end() || !it->second.open) return fail(Status::not_open);
    // Checked before anything is touched: a wrong alternate leaves the running transfers alone.
    if (layout.find(number, alternate) == nullptr) return fail(Status::invalid_argument);
    end_transfers([&](const Transfer& t) { return t.interface == number; }, Status::aborted);
    it->second.alternate = alternate;
    // Comes after the transfers have ended, since ending them can still feed due packets to the
    // FIFO.
    restart_fifo();
    // A stream has ended: its recording is whole on disk from now on.
    if (alternate == 0) recorder.flush();
    return {};
}

// `pipe_ref` counts from 1 over the endpoints of the current alternate setting: with two
// endpoints, 1 and 2 are valid, 0 and 3 are not. The same number can mean another endpoint after
// `set_alternate`.
Result<const layout::Endpoint*> Core::pipe(std::uint64_t handle_generation, std::uint8_t number,
                                           std::uint8_t pipe_ref) const {
    if (!live(handle_generation)) return fail(Status::no_device);
    auto it = interfaces.find(number);
    if (it == interfaces.end() || !it->second.open) return fail(Status::not_open);
    const auto* alt = layout.find(number, it->second.alternate);
    if (alt == nullptr || pipe_ref == 0 || pipe_ref > alt->endpoints.size()) {
        return fail(Status::invalid_argument);
    }
    return &alt->endpoints[pipe_ref - 1];
}

// The checks come before a transfer is taken from the pool, so a refused request leaves no
// transfer to undo. Only an isochronous endpoint of the request's direction is accepted, and the
// interface needs a living mailbox for the completion.
Result<void> Core::submit(std::uint64_t handle_generation, std::uint8_t number,
                          IsochRequest request) {
    const auto endpoint = pipe(handle_generation, number, request.pipe);
    if (!endpoint) return std::unexpected(endpoint.error());
    const auto& ep = **endpoint;
    const bool out = (ep.address & 0x80) == 0;
    if ((ep.attributes & 3) != 1 || out != request.out || request.packets.empty()) {
        return fail(Status::invalid_argument);
    }
    auto box = interfaces[number].box.lock();
    if (!box) return fail(Status::no_completion_queue);
    if (failing_submits > 0) {
        --failing_submits;
        return fail(submit_status);
    }
    const auto now_frame = bus_frame_now();
    // In frame 16384 a start from 16385 to 17384 is accepted; the current frame has already begun
    // and counts as too late.
    if (request.frame_start <= now_frame) return fail(Status::too_late);
    if (request.frame_start > now_frame + 1000) return fail(Status::too_early);

    std::size_t total = 0;
    for (const auto& packet : request.packets) {
        if (packet.requested > ep.max_packet_bytes) return fail(Status::invalid_argument);
        total += packet.requested;
    }
    if ((out ? request.data.size() : request.buffer.size()) < total) {
        return fail(Status::invalid_argument);
    }
    const auto& transfer = free_transfer();
    auto& t = *transfer;
    t.result.assign(request.packets.begin(), request.packets.end());
    for (auto& packet : t.result) {
        packet.status = Status::success;
        packet.actual = 0;
    }
    // The interval is an exponent: at high speed 4 gives 1 << 3 = 8 microframes per packet, at
    // full speed 1 gives 8. A 0 is taken as 1, and the cap of 15 bounds the shift.
    const unsigned exponent = std::min<unsigned>(std::max<unsigned>(ep.interval, 1) - 1, 15);
    t.microframes_per_packet = (config.speed >= host::Speed::high ? 1u : 8u) << exponent;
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
    t.packets = request.packets;
    t.done = std::move(request.done);
    t.box = box;
    t.status = Status::success;
    transfers.push_back(transfer);
    // A weak core and a serial: small enough for the clock to keep without allocating.
    clock.schedule(time_of(t.end_microframe()), [core = weak_from_this(), serial = t.serial] {
        // `self` is declared ahead of the guard, so the mutex is unlocked before the core can go
        // away with its last owner.
        auto self = core.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex);
        if (self->completions_stopped) return;
        const auto it = std::ranges::find_if(
            self->transfers, [&](const std::shared_ptr<Transfer>& in) { return in->serial == serial; });
        // The transfer ended before its time, by an abort for example. A pooled transfer in use
        // again has a new serial, so this older action cannot end it.
        if (it == self->transfers.end()) return;
        const auto found = *it;
        self->run(*found);
        self->finish(found, Status::success);
    });
    return {};
}

// Adds a transfer only if the pool has none to spare, so the pool grows no larger than the most
// that were in use at once. The reference leads into `pool` and holds until a later call adds to
// it.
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
    if (!endpoint) return std::unexpected(endpoint.error());
    end_transfers([&](const Transfer& t) { return t.interface == number && t.pipe == pipe_ref; },
                  Status::aborted);
    return {};
}

// Packet k is due at `first_microframe + k * microframes_per_packet`: from 131080 in steps of 8,
// two packets are due by 131090. `next` remembers the progress, so a further call repeats none.
void Core::run(Transfer& transfer) {
    const auto now = microframe_now();
    while (transfer.next < transfer.result.size() &&
           transfer.first_microframe + transfer.next * std::uint64_t{transfer.microframes_per_packet} <=
               now) {
        packet(transfer, transfer.next++);
    }
}

void Core::packet(Transfer& transfer, std::size_t index) {
    auto& result = transfer.result[index];
    const auto offset = transfer.next_offset;
    const auto requested = result.requested;
    transfer.next_offset += requested;
    const auto microframe =
        transfer.first_microframe + index * std::uint64_t{transfer.microframes_per_packet};
    if (!transfer.out) {
        // Feedback: 4 bytes at high speed, 3 at full speed.
        const std::size_t size = std::min<std::size_t>(
            requested, config.speed >= host::Speed::high ? 4 : 3);
        std::array<std::uint8_t, 4> value{};
        util::store_le(value.data(), feedback_value());
        std::copy_n(value.begin(), size, transfer.in_data.begin() + static_cast<std::ptrdiff_t>(offset));
        result.status = Status::success;
        result.actual = static_cast<std::uint16_t>(size);
        return;
    }
    // A packet made to fail reaches neither the recorder, the counters nor the FIFO, which simply
    // misses its frames.
    if (failing_packets > 0) {
        --failing_packets;
        result.status = packet_status;
        result.actual = 0;
        return;
    }
    result.status = Status::success;
    result.actual = requested;
    if (config.record) recorder.add(microframe, transfer.out_data.subspan(offset, requested));
    ++stats.packets;
    stats.bytes += requested;
    const unsigned frame_size = transfer.frame_size;
    if (frame_size == 0) return;
    if (requested % frame_size != 0) ++stats.bad_packets;
    take_frames(microframe, requested / frame_size);
}

// No audio is moved: the level is what was received less what the device must have played since
// `start_microframe`. A `fifo` of 4 ms at 48000 Hz holds 192 frames, and playing starts once 96
// are there.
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
    // Worked out from the start of the run each time, so that rounding does not add up: 80
    // microframes at 48000 Hz give 480 frames. At that rate 64 bits would overflow after about 24
    // s, hence `__int128`.
    const auto played = static_cast<std::int64_t>(elapsed * rate * (billion + std::llround(config.drift_ppm * 1000)) /
                                                  (uac2::microframes_per_second * __int128{billion}));
    stats.played = fifo.played_before + static_cast<std::uint64_t>(std::min(played, fifo.received));
    std::int64_t level = fifo.received - played;
    // With 96 frames received and 102 due to be played the level is -6: the 96 are booked as
    // played, and this packet begins a new fill. A level of exactly 0 is still in time.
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
        // What does not fit is dropped by taking it back from `received`: a level of 200 with room
        // for 192 takes off 8. `stats.frames` still counts them.
        fifo.received -= level - capacity;
        level = capacity;
    }
    stats.fifo_low = std::min(stats.fifo_low, level);
    stats.fifo_high = std::max(stats.fifo_high, level);
}

// The total played so far carries over, so `stats.played` does not fall back; frames still in the
// FIFO are lost.
void Core::restart_fifo() {
    fifo = Fifo{.played_before = stats.played};
}

// Unless completions are stopped, packets whose time has come go out first and keep their own
// outcome; the rest get `status`. `i` stands still after `finish`, which erases the transfer so
// that the next one slides into its place. The loop holds a copy of the pointer, as a reference
// would then name another transfer.
template <class Pred>
void Core::end_transfers(Pred which, Status status) {
    for (std::size_t i = 0; i < transfers.size();) {
        const auto transfer = transfers[i];
        if (!which(*transfer)) {
            ++i;
            continue;
        }
        if (!completions_stopped) run(*transfer);
        for (auto k = transfer->next; k < transfer->result.size(); ++k) {
            transfer->result[k].status = status;
            transfer->result[k].actual = 0;
        }
        finish(transfer, status);  // takes it out of `transfers`
    }
}

void Core::end_all(Status status) {
    end_transfers([](const Transfer&) { return true; }, status);
}

// Packets keep their requested spacing: two of 4 bytes with 3 answered each land at 0 to 2 and 4
// to 6. The core's lock is not taken; the pointer held here keeps `free_transfer` from handing the
// transfer out again.
void Delivery::operator()() {
    // On the waiting thread: the caller's packet list and buffer are its own.
    auto& t = *transfer_;
    for (std::size_t i = 0; i < t.result.size() && i < t.packets.size(); ++i) {
        t.packets[i].status = t.result[i].status;
        t.packets[i].actual = t.result[i].actual;
    }
    if (!t.out) {
        std::size_t offset = 0;
        for (const auto& packet : t.result) {
            std::copy_n(t.in_data.begin() + static_cast<std::ptrdiff_t>(offset), packet.actual,
                        t.in_buffer.begin() + static_cast<std::ptrdiff_t>(offset));
            offset += packet.requested;
        }
    }
    if (!t.done) return;
    if (t.status == Status::success) {
        t.done({});
    } else {
        t.done(fail(t.status));
    }
}

// The status is set before the post, since another thread may run the delivery at once. The core's
// lock is held while the clock takes its own; the clock runs its actions without its lock, so an
// action can take the core's without a deadlock between the two.
void Core::finish(const std::shared_ptr<Transfer>& transfer, Status status) {
    transfer->in_flight = false;
    if (const auto it = std::ranges::find(transfers, transfer); it != transfers.end()) transfers.erase(it);
    transfer->status = status;
    Delivery deliver(transfer);
    // Dropping `deliver` here lets go of the caller's completion without calling it.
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

void Core::reenumerate(Owner to) {
    end_all(Status::aborted);
    reset_enumeration();
    present = false;
    owner = to;
    // `generation` has been raised by now, so a later unplug or re-enumeration makes `come_back`
    // see a different number and do nothing.
    clock.schedule(clock.now() + config.reenumerate_time,
                   [core = weak_from_this(), expected = generation] {
                       if (auto self = core.lock()) {
                           std::lock_guard lock(self->mutex);
                           self->come_back(expected);
                       }
                   });
}

// Unlike `plug`, this keeps the rate, mute and volumes, apart from a configured
// `volume_on_capture`, which overwrites each channel's volume and, if sticky, leaves later volume
// requests without effect.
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
    end_all(Status::no_device);
    recorder.flush();
    reset_enumeration();
    plugged = false;
}

// Starts from the power-up state with the system as owner, even if `captured` was configured.
// `present` is set here because a re-enumeration cut off by `unplug` left it false.
void Core::plug() {
    if (plugged) return;
    reset_enumeration();
    plugged = true;
    present = true;
    owner = Owner::system;
    plug_state();
}

}  // namespace usb_engine::sim::detail
