// 1 GiB from one thread to another through an 8 MiB ring: the writer offers 64 KiB
// pieces of the source, the reader takes whole 8-byte frames into the target. The
// baseline copies the same source into the same target with plain memcpy in the
// same pieces. vs_memcpy = memcpy time / ring time.
#include "audio_ring/ring.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t total = std::size_t{1} << 30;
constexpr std::size_t ring_capacity = std::size_t{8} << 20;
// `total` is a whole multiple of this (2^30 / 2^16 = 16384 pieces), so plain_memcpy can copy full
// pieces without trimming the last one.
constexpr std::size_t piece = std::size_t{64} << 10;
constexpr std::size_t frame = 8;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double plain_memcpy(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& target) {
    const auto start = Clock::now();
    for (std::size_t moved = 0; moved < total; moved += piece) {
        std::memcpy(target.data() + moved, source.data() + moved, piece);
        // Makes the compiler assume the copied bytes are observed, so it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    return seconds_since(start);
}

double through_ring(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& target) {
    auto ends = audio_ring::in_process(ring_capacity);
    // Zero doubles as the failure result, which RingVsMemcpy checks for.
    if (!ends) return 0;
    auto& [producer, consumer] = *ends;
    // Started before the thread exists, so creating and joining the writer count towards the
    // ring's time.
    const auto start = Clock::now();
    std::thread writer([&] {
        for (std::size_t moved = 0; moved < total;) {
            const std::size_t taken =
                producer.write(std::span(source).subspan(moved, std::min(piece, total - moved)));
            // A write may take only part of what was offered; the next span starts at the first
            // byte not yet taken.
            moved += taken;
            if (taken == 0) std::this_thread::yield();
        }
    });
    for (std::size_t moved = 0; moved < total;) {
        const std::size_t got = consumer.read(target.data() + moved, std::min(piece, total - moved), frame);
        moved += got;
        if (got == 0) std::this_thread::yield();
    }
    // The writer's lambda holds references to this function's locals, and destroying a joinable
    // std::thread terminates the process.
    writer.join();
    return seconds_since(start);
}

void RingVsMemcpy(benchmark::State& state) {
    std::vector<std::uint8_t> source(total);
    // The shifted term changes every 8 KiB, so adjacent blocks differ: byte 0 is 0, byte 8192 is
    // 1.
    for (std::size_t i = 0; i < total; ++i) source[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 13));
    std::vector<std::uint8_t> target(total, 0);
    double memcpy_seconds = 0;
    double ring_seconds = 0;
    for (auto _ : state) {
        memcpy_seconds += plain_memcpy(source, target);
        // The memcpy pass left the target equal to the source; without clearing it, the comparison
        // below would pass even if the ring delivered nothing.
        std::fill(target.begin(), target.end(), 0);
        const double seconds = through_ring(source, target);
        ring_seconds += seconds;
        // Only the ring's pass is reported as iteration time; the memcpy, the clearing and the
        // comparison stay out of it.
        state.SetIterationTime(seconds);
        if (seconds == 0 || target != source) {
            state.SkipWithError("the ring did not deliver the source");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    // A ratio of summed times: 0.5 means the ring took twice as long as memcpy.
    state.counters["vs_memcpy"] = memcpy_seconds / ring_seconds;
}
BENCHMARK(RingVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
