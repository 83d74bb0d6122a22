// Streams a ring to the simulated DAC in real time, at DSD1024 and at PCM 768 kHz, and
// measures the CPU time of the "usb-audio" thread over 10 s of ring audio (after the
// second of lead-in). Goal: under 1 % of one core.
//
// That time includes the simulated bus's own work on the thread (its bookkeeping per
// transfer, and the wake per completion). The baseline in the same run is that work
// alone: a thread at the stream thread's priority that keeps the same transfers and
// feedback reads queued straight on the host layer, with no ring and no packetizer. (A
// wake costs a real-time thread several times what it costs a normal one, so the two
// must run alike.)
// core_percent is the stream thread, host_percent the baseline, engine_percent their
// difference: what the engine itself costs. wakes_per_s counts the times a second the
// thread went to sleep and was woken (its voluntary context switches), allocs_per_s
// its allocations; host_wakes_per_s and host_allocs_per_s the same of the baseline.
//
// StreamToEmulatedDac runs the same DSD1024 stream through the libusb backend to the
// simulated DAC emulated with umockdev, to set beside StreamToSimulatedDac/dsd1024.
//
// Needs root (taking the DAC); the thread asks for SCHED_FIFO, which root gets.

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "usb_engine/dac/dac.hpp"
#include "usb_engine/emulated/testbed.hpp"
#include "usb_engine/libusb/host.hpp"
#include "usb_engine/sim/dac.hpp"

namespace {

// Allocations: every thread counts its own; while `counting`, those of the thread
// named "usb-audio" are counted for all to see as well.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> stream_allocations{0};
thread_local std::uint64_t thread_allocations = 0;

void count_allocation() noexcept {
    ++thread_allocations;
    if (!counting.load(std::memory_order_relaxed)) return;
    char name[16] = {};
    if (prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "usb-audio") == 0) {
        stream_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// The library's operator delete frees with free(), which matches.
void* operator new(std::size_t size) {
    count_allocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

namespace {

using namespace std::chrono_literals;
using namespace usb_engine;

constexpr auto measured = 10s;

// The /proc entry of the thread of that name.
std::optional<std::filesystem::path> task_of(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string seen;
        std::getline(comm, seen);
        if (seen == name) return task.path();
    }
    return std::nullopt;
}

// The kernel's count of nanoseconds on a CPU for the thread of that name.
std::optional<std::uint64_t> cpu_ns(const std::string& name) {
    const auto task = task_of(name);
    if (!task) return std::nullopt;
    std::ifstream schedstat(*task / "schedstat");
    std::uint64_t ns = 0;
    if (schedstat >> ns) return ns;
    return std::nullopt;
}

// The voluntary context switches of the thread of that name.
std::optional<std::uint64_t> sleeps(const std::string& name) {
    const auto task = task_of(name);
    if (!task) return std::nullopt;
    std::ifstream status(*task / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stoull(line.substr(24));
    }
    return std::nullopt;
}

std::uint64_t thread_sleeps() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

struct Cost {
    double cpu = 0;  // seconds per second
    double wakes = 0;
    double allocations = 0;
};

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<std::uint8_t> pipe_of(host::Interface& interface, std::uint8_t address) {
    auto count = interface.num_endpoints();
    for (std::uint8_t pipe = 1; count && pipe <= *count; ++pipe) {
        auto properties = interface.pipe_properties(pipe);
        if (properties && (properties->number | static_cast<unsigned>(properties->direction) << 7) == address) {
            return pipe;
        }
    }
    return std::nullopt;
}

// The bus side alone, as the stream keeps it busy: eight data transfers of 64 packets and
// four feedback reads queued, each queued again when it completes. What the thread
// costs per second, or none when the device can't be set up.
std::optional<Cost> host_only(const uac2::Setting& setting, std::uint32_t rate, std::uint32_t frame,
                              bool realtime) {
    sim::Clock clock(sim::Time::real_time);
    sim::Bus bus(clock);
    sim::DacConfig config;
    config.record = false;
    bus.add(config);
    auto capture = bus.devices();
    if (!capture || capture->empty() || !capture->front()->take_from_system()) return {};
    std::this_thread::sleep_for(300ms);
    auto devices = bus.devices();
    if (!devices || devices->empty() || !devices->front()->open()) return {};
    auto& device = *devices->front();
    auto interfaces = device.interfaces();
    if (!interfaces) return {};
    std::shared_ptr<host::Interface> interface;
    for (auto& candidate : *interfaces) {
        if (candidate->number() == setting.interface && candidate->open()) interface = candidate;
    }
    if (!interface || !interface->set_alternate(setting.alternate)) return {};
    auto data_pipe = pipe_of(*interface, setting.endpoint);
    auto feedback_pipe = pipe_of(*interface, setting.feedback_endpoint);
    if (!data_pipe || !feedback_pipe) return {};

    std::optional<Cost> result;
    std::thread thread([&] {
        if (realtime) {
            sched_param param{};
            param.sched_priority = 40;  // the stream thread's
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return;
        }
        auto completions = interface->create_completion_queue();
        if (!completions) return;
        struct Slot {
            std::vector<std::uint8_t> data;
            std::array<host::IsochPacket, 64> packets{};
            bool busy = false;
        };
        std::array<Slot, 8> data;
        std::array<Slot, 4> feedback;
        constexpr std::uint32_t microframes = uac2::microframes_per_second;
        const std::uint16_t size = static_cast<std::uint16_t>((rate + microframes - 1) / microframes * frame);
        for (auto& slot : data) slot.data.assign(64 * std::size_t{size}, 0x33);
        for (auto& slot : feedback) slot.data.assign(32, 0);
        auto bus_frame = interface->bus_frame_number();
        if (!bus_frame) return;
        std::uint64_t next_data = *bus_frame + 16, next_feedback = *bus_frame + 16;
        const auto start = std::chrono::steady_clock::now();
        std::optional<double> began;
        std::uint64_t slept = 0, allocated = 0;
        for (;;) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (!began && elapsed >= 1s) {
                began = thread_cpu_seconds();
                slept = thread_sleeps();
                allocated = thread_allocations;
            }
            if (elapsed >= 1s + measured) break;
            for (auto& slot : data) {
                if (slot.busy) continue;
                for (auto& p : slot.packets) p = {host::Status::success, size, 0};
                slot.busy = true;
                if (!interface->write_isoch(*data_pipe, slot.data, next_data, slot.packets,
                                            [&slot](host::Result<void>) { slot.busy = false; })) {
                    return;
                }
                next_data += 8;
            }
            for (auto& slot : feedback) {
                if (slot.busy) continue;
                for (std::size_t k = 0; k < 8; ++k) slot.packets[k] = {host::Status::success, 4, 0};
                slot.busy = true;
                if (!interface->read_isoch(*feedback_pipe, slot.data, next_feedback,
                                           std::span(slot.packets.data(), 8),
                                           [&slot](host::Result<void>) { slot.busy = false; })) {
                    return;
                }
                next_feedback += 8;
            }
            (void)interface->bus_frame_number();
            completions.value()->wait(100ms);
        }
        if (began) {
            const double seconds = std::chrono::duration<double>(measured).count();
            result = Cost{.cpu = (thread_cpu_seconds() - *began) / seconds,
                          .wakes = static_cast<double>(thread_sleeps() - slept) / seconds,
                          .allocations = static_cast<double>(thread_allocations - allocated) / seconds};
        }
        (void)interface->abort_pipe(*data_pipe);
        (void)interface->abort_pipe(*feedback_pipe);
        while (completions.value()->wait(200ms)) {
        }
    });
    thread.join();
    return result;
}

// What one measured stream cost its thread.
struct Streamed {
    uac2::Setting setting;
    std::uint32_t frame = 0;  // bytes
    double cpu = 0;           // seconds per second
    stream::Priority priority = stream::Priority::normal;
};

// Streams a ring to the taken DAC in real time, one second of lead-in and then the
// measured time, and reports what the "usb-audio" thread cost.
std::optional<Streamed> stream_and_measure(benchmark::State& state, dac::Dac& dac, std::size_t setting_index,
                                           std::uint32_t rate) {
    const auto& setting = dac.capabilities().output().settings.at(setting_index);
    uac2::caps::Choice choice{rate, setting, dsd_codec::pack::Pcm{setting.subslot, setting.bits}};
    if (setting.dsd) choice.wire = dsd_codec::pack::DsdU32Be{};
    const std::size_t second = std::size_t{dsd_codec::pack::frame_size(choice.wire)} * rate;

    auto ring = audio_ring::in_process(std::bit_ceil(2 * second)).value();
    std::atomic<bool> done{false};
    std::thread writer([&, producer = std::move(ring.first)]() mutable {
        const std::vector<std::uint8_t> chunk(second / 100, 0x33);
        while (!done.load()) {
            producer.write(chunk);
            std::this_thread::sleep_for(5ms);
        }
    });
    auto stream = dac.start(choice, std::move(ring.second), stream::Priority::realtime);
    if (!stream) {
        done = true;
        writer.join();
        state.SkipWithError(text(stream.error()).c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(1s);  // the lead-in
    const auto before = cpu_ns("usb-audio");
    const auto slept_before = sleeps("usb-audio");
    const auto frames_before = stream->shared().frames.load();
    const auto allocated_before = stream_allocations.load();
    counting = true;
    std::this_thread::sleep_for(measured);
    counting = false;
    const auto allocated = stream_allocations.load() - allocated_before;
    const auto after = cpu_ns("usb-audio");
    const auto slept_after = sleeps("usb-audio");
    const auto frames = stream->shared().frames.load() - frames_before;
    const auto priority = stream->priority();
    stream->stop();
    done = true;
    writer.join();
    if (!before || !after) {
        state.SkipWithError("no usb-audio thread");
        return std::nullopt;
    }

    const double seconds = std::chrono::duration<double>(measured).count();
    const double per_second = static_cast<double>(*after - *before) / 1e9 / seconds;
    state.counters["cpu_ms_per_audio_s"] = per_second * 1e3;
    state.counters["core_percent"] = per_second * 100;
    if (slept_before && slept_after) {
        state.counters["wakes_per_s"] = static_cast<double>(*slept_after - *slept_before) / seconds;
    }
    state.counters["allocs_per_s"] = static_cast<double>(allocated) / seconds;
    state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
    state.counters["gaps"] = static_cast<double>(stream->shared().gaps.load());
    state.counters["underruns"] = static_cast<double>(stream->shared().underruns.load());
    state.counters["realtime"] = priority == stream::Priority::normal ? 0 : 1;
    return Streamed{setting, dsd_codec::pack::frame_size(choice.wire), per_second, priority};
}

void StreamToSimulatedDac(benchmark::State& state, std::size_t setting_index, std::uint32_t rate) {
    if (geteuid() != 0) {
        state.SkipWithError("taking a DAC needs root");
        return;
    }
    for (auto _ : state) {
        sim::Clock clock(sim::Time::real_time);
        sim::Bus bus(clock);
        sim::DacConfig config;
        config.record = false;
        bus.add(config);
        auto dac = dac::Dac::take(bus, config.location);
        if (!dac) {
            state.SkipWithError(text(dac.error()).c_str());
            return;
        }
        const auto streamed = stream_and_measure(state, *dac, setting_index, rate);
        if (!streamed) return;
        if (auto host = host_only(streamed->setting, rate, streamed->frame,
                                  streamed->priority != stream::Priority::normal)) {
            state.counters["host_percent"] = host->cpu * 100;
            state.counters["engine_percent"] = (streamed->cpu - host->cpu) * 100;
            state.counters["host_wakes_per_s"] = host->wakes;
            state.counters["host_allocs_per_s"] = host->allocations;
        }
    }
}

// The same stream through the libusb backend, to the simulated DAC emulated below libusb
// with umockdev. The thread's time includes libusb's and the preload library's share of
// each ioctl; the emulation's own work runs on other threads.
void StreamToEmulatedDac(benchmark::State& state, std::size_t setting_index, std::uint32_t rate) {
    if (geteuid() != 0) {
        state.SkipWithError("taking a DAC needs root");
        return;
    }
    for (auto _ : state) {
        auto testbed = emulated::Testbed::create();
        if (!testbed) {
            state.SkipWithError("not running under umockdev's preload library");
            return;
        }
        sim::DacConfig config;
        config.location = 0x01100000;
        config.record = false;
        auto emulated_dac = testbed->add(config);
        auto host = libusb::Host::create();
        if (!host) {
            state.SkipWithError("libusb didn't start");
            return;
        }
        auto dac = dac::Dac::take(**host, config.location);
        if (!dac) {
            state.SkipWithError(text(dac.error()).c_str());
            return;
        }
        (void)stream_and_measure(state, *dac, setting_index, rate);
    }
}

BENCHMARK_CAPTURE(StreamToSimulatedDac, dsd1024, 3, 1411200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(StreamToSimulatedDac, pcm768k, 2, 768000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(StreamToEmulatedDac, dsd1024, 3, 1411200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The emulated DAC needs umockdev's preload library under the whole process.
int main(int argc, char** argv) {
    usb_engine::emulated::run_under_preload(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
