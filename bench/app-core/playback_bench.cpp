// A track's whole road inside the app, as fast as it goes on one thread: the source task
// reads the container from memory in 64 KiB chunks and decodes it into pieces, the
// session's side packs them into its backlog in the wire layout and writes them into an
// in-process ring, and a reader empties the ring, all on one core, one track after
// another as a session plays them (their pieces' buffers reused). realtime_x = seconds of audio per second of
// work (goal: at least 300 for DSD512, 1000 for PCM 384 kHz/32-bit). The baseline moves the
// same container bytes through the same ring without decoding or packing; vs_copy =
// baseline time / track time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include <audio_ring/ring.hpp>
#include <boost/asio/io_context.hpp>
#include <dsd_codec/pack.hpp>
#include <dsd_codec/testing/containers.hpp>

#include "app_core/backlog.hpp"
#include "app_core/source.hpp"

namespace {

using namespace app_core::source;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t chunk = 64 << 10;
constexpr std::size_t ring_capacity = 8 << 20;

class MemoryBody final : public Body {
public:
    explicit MemoryBody(const Bytes& file) : file_(file) {}
    boost::asio::awaitable<std::expected<Chunk, std::string>> next(Bytes& out) override {
        if (at_ == file_.size()) co_return Chunk::End;
        const auto size = std::min(chunk, file_.size() - at_);
        out.insert(out.end(), file_.begin() + at_, file_.begin() + at_ + size);
        at_ += size;
        co_return Chunk::Data;
    }

private:
    const Bytes& file_;
    std::size_t at_ = 0;
};

class MemoryFetcher final : public Fetcher {
public:
    MemoryFetcher(const Bytes& file, std::string type) : file_(file), type_(std::move(type)) {}
    boost::asio::awaitable<std::expected<Fetched, std::string>> fetch(std::string) override {
        co_return Fetched{type_, std::make_unique<MemoryBody>(file_)};
    }

private:
    const Bytes& file_;
    std::string type_;
};

struct Track {
    Bytes file;
    std::string type;
    dsd_codec::pack::Wire wire;
    double seconds;
};

Track dsd512(double seconds) {
    const auto pairs = dsd_codec::testing::noise(static_cast<std::size_t>(22579200 / 8 * seconds) * 2, 5);
    dsd_codec::testing::DsfHeader header;
    header.rate = 22579200;
    return {dsd_codec::testing::dsf(pairs, header), "audio/dsf", dsd_codec::pack::DsdU32Be{}, seconds};
}

Track pcm384_32(double seconds) {
    const auto samples = dsd_codec::testing::noise(static_cast<std::size_t>(384000 * seconds) * 8, 6);
    return {dsd_codec::testing::wav({384000, true, 32}, samples), "audio/wav", dsd_codec::pack::Pcm{4, 32}, seconds};
}

// The track through source, packer and ring; the seconds it took.
double play(const Track& track, Bytes& target, const std::shared_ptr<Spares>& spares) {
    boost::asio::io_context context;
    auto ends = audio_ring::in_process(ring_capacity);
    auto& [producer, consumer] = *ends;
    const auto start = Clock::now();
    auto source = Source::start(context.get_executor(), std::make_shared<MemoryFetcher>(track.file, track.type),
                                {"http://127.0.0.1/t", ""}, {}, default_stall, spares);
    dsd_codec::pack::Packer packer(track.wire);
    app_core::Backlog waiting;
    std::size_t read = 0;
    while (!source.end()) {
        context.poll();
        while (auto audio = source.take()) {
            packer.push(*audio, waiting.back());
            source.give_back(std::move(*audio));
            while (!waiting.empty()) {
                waiting.write_to(producer);
                read += consumer.read(target.data(), target.size(), 0);
            }
        }
    }
    packer.flush(waiting.back());
    waiting.write_to(producer);
    read += consumer.read(target.data(), target.size(), 0);
    benchmark::DoNotOptimize(read);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The container's bytes through the same ring, as they are.
double copy(const Track& track, Bytes& target) {
    auto ends = audio_ring::in_process(ring_capacity);
    auto& [producer, consumer] = *ends;
    const auto start = Clock::now();
    std::size_t read = 0;
    for (std::size_t at = 0; at < track.file.size();) {
        const auto piece = std::span(track.file).subspan(at, std::min(chunk, track.file.size() - at));
        for (std::size_t done = 0; done < piece.size();) {
            done += producer.write(piece.subspan(done));
            read += consumer.read(target.data(), target.size(), 0);
        }
        at += piece.size();
    }
    benchmark::DoNotOptimize(read);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Through(benchmark::State& state, Track (*make)(double)) {
    const auto track = make(10.0);
    Bytes target(ring_capacity);
    double played = 0, copied = 0;
    // One session's buffers, as it plays one track after another.
    const auto spares = std::make_shared<Spares>();
    for (auto _ : state) {
        const double took = play(track, target, spares);
        played += took;
        copied += copy(track, target);
        state.SetIterationTime(took);
    }
    state.counters["realtime_x"] = track.seconds * static_cast<double>(state.iterations()) / played;
    state.counters["vs_copy"] = copied / played;
    state.SetBytesProcessed(static_cast<std::int64_t>(track.file.size() * state.iterations()));
}

BENCHMARK_CAPTURE(Through, Dsd512, dsd512)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(Through, Pcm384k32, pcm384_32)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
