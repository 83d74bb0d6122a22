// Each wire's packer and each container's decoder against a plain memcpy of the same
// number of bytes. The input (4 MiB of normalised stream, or a track file) arrives in
// 64 KiB pieces, as from the network; the output buffer is emptied after each piece,
// as the session hands it on, and keeps its capacity. The baseline copies each piece
// into a buffer of the same size. Both run in every iteration, one after the other.
// vs_memcpy = (bytes per second of the subject) / (bytes per second of memcpy), from
// the median time of each over the iterations, so that a preempted pass of either
// on a busy machine doesn't decide the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>

#include "dsd_codec/decode.hpp"
#include "dsd_codec/pack.hpp"
#include "dsd_codec/testing/containers.hpp"

namespace {

namespace fixture = dsd_codec::testing;
using dsd_codec::Format;
using dsd_codec::decode::Container;
using dsd_codec::decode::Decoder;
using dsd_codec::pack::Packer;
using dsd_codec::pack::Wire;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t stream_size = std::size_t{4} << 20;
constexpr std::size_t piece_size = std::size_t{64} << 10;

template <typename Run>
double timed(Run run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The target starts half a page away from the source's alignment: a target at the
// same offset within a page slows memcpy down many times (4K aliasing), which would
// flatter every ratio.
std::uint8_t* copy_target(Bytes& buffer, std::span<const std::uint8_t> input) {
    buffer.resize(piece_size + 4096);
    auto source = reinterpret_cast<std::uintptr_t>(input.data());
    auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    return buffer.data() + ((source + 2048 - base) & 4095);
}

double copy_pieces(std::span<const std::uint8_t> input, std::uint8_t* target) {
    return timed([&] {
        for (std::size_t at = 0; at < input.size(); at += piece_size) {
            std::size_t n = std::min(piece_size, input.size() - at);
            std::memcpy(target, input.data() + at, n);
            benchmark::DoNotOptimize(target);
            benchmark::ClobberMemory();
        }
    });
}

// Runs `feed(piece, out)` over the input's pieces against memcpy of the same pieces.
void against_memcpy(benchmark::State& state, std::span<const std::uint8_t> input,
                    const std::function<void(std::function<void(std::span<const std::uint8_t>, Bytes&)>&)>& begin) {
    Bytes buffer;
    std::uint8_t* target = copy_target(buffer, input);
    Bytes out;
    std::vector<double> memcpy_seconds;
    std::vector<double> subject_seconds;
    for (auto _ : state) {
        memcpy_seconds.push_back(copy_pieces(input, target));
        std::function<void(std::span<const std::uint8_t>, Bytes&)> feed;
        begin(feed);
        double seconds = timed([&] {
            for (std::size_t at = 0; at < input.size(); at += piece_size) {
                feed(input.subspan(at, std::min(piece_size, input.size() - at)), out);
                benchmark::DoNotOptimize(out.data());
                out.clear();
            }
        });
        subject_seconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["vs_memcpy"] = median(memcpy_seconds) / median(subject_seconds);
}

void Pack(benchmark::State& state, Wire wire) {
    const Bytes stream = fixture::noise(stream_size, 1);
    std::optional<Packer> packer;
    against_memcpy(state, stream, [&](auto& feed) {
        packer.emplace(wire);
        feed = [&](std::span<const std::uint8_t> piece, Bytes& out) { packer->push(piece, out); };
    });
}

void Decode(benchmark::State& state, Container container, Bytes file) {
    std::optional<Decoder> decoder;
    bool failed = false;
    against_memcpy(state, file, [&](auto& feed) {
        decoder.emplace(container);
        feed = [&](std::span<const std::uint8_t> piece, Bytes& out) { failed |= !decoder->push(piece, out); };
    });
    if (failed) state.SkipWithError("the decoder refused the file");
}

Bytes wav(unsigned bits) { return fixture::wav(Format{96000, true, static_cast<std::uint8_t>(bits)}, fixture::noise(stream_size, 2)); }

Bytes dsf() {
    fixture::DsfHeader header;
    return fixture::dsf(fixture::noise(stream_size, 3), header);
}

Bytes dff() { return fixture::dff(fixture::noise(stream_size, 4)); }

}  // namespace

BENCHMARK_CAPTURE(Pack, DsdU32Be, Wire{dsd_codec::pack::DsdU32Be{}})->UseManualTime();
BENCHMARK_CAPTURE(Pack, DsdU32Le, Wire{dsd_codec::pack::DsdU32Le{}})->UseManualTime();
BENCHMARK_CAPTURE(Pack, Pcm4, Wire{dsd_codec::pack::Pcm{4, 32}})->UseManualTime();
BENCHMARK_CAPTURE(Pack, Pcm3, Wire{dsd_codec::pack::Pcm{3, 24}})->UseManualTime();
BENCHMARK_CAPTURE(Pack, Pcm2, Wire{dsd_codec::pack::Pcm{2, 16}})->UseManualTime();
BENCHMARK_CAPTURE(Decode, Wav16, Container::wav(), wav(16))->UseManualTime();
BENCHMARK_CAPTURE(Decode, Wav24, Container::wav(), wav(24))->UseManualTime();
BENCHMARK_CAPTURE(Decode, Wav32, Container::wav(), wav(32))->UseManualTime();
BENCHMARK_CAPTURE(Decode, Raw16, Container::raw({44100, true, 16}), fixture::noise(stream_size, 5))->UseManualTime();
BENCHMARK_CAPTURE(Decode, Raw24, Container::raw({96000, true, 24}), fixture::noise(stream_size, 6))->UseManualTime();
BENCHMARK_CAPTURE(Decode, Raw32, Container::raw({192000, true, 32}), fixture::noise(stream_size, 7))->UseManualTime();
BENCHMARK_CAPTURE(Decode, Dsf, Container::dsf(), dsf())->UseManualTime();
BENCHMARK_CAPTURE(Decode, Dff, Container::dff(), dff())->UseManualTime();

BENCHMARK_MAIN();
