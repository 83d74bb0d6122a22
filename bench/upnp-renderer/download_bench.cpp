// A track's body read from a player on loopback, as the track source reads it: a thread
// of its own sends a 64 MiB body as fast as the connection takes it, and the benchmark's
// thread fetches and reads it chunk by chunk. reader_cpu_ns_per_kib is the reading
// thread's CPU time (its receives, the acknowledgements they send and the copies out of
// the read buffer) per KiB of body: the per-byte cost the app pays at high DSD rates.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "upnp_renderer/download.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t body_size = 64u << 20;

double thread_cpu_seconds() {
    timespec at{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

// Answers one GET with the body, then closes.
void serve(tcp::acceptor& acceptor) {
    tcp::socket socket = acceptor.accept();
    asio::streambuf head;
    asio::read_until(socket, head, "\r\n\r\n");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/x-dsf\r\nContent-Length: " +
                               std::to_string(body_size) + "\r\n\r\n";
    asio::write(socket, asio::buffer(answer));
    const std::vector<char> block(1u << 20, 0x69);
    for (std::size_t at = 0; at < body_size; at += block.size()) asio::write(socket, asio::buffer(block));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

// The whole body read; the bytes that came.
asio::awaitable<std::size_t> read_all(std::string url) {
    auto fetched = co_await upnp_renderer::download::fetch(url);
    if (!fetched) co_return 0;
    std::vector<std::uint8_t> chunk;
    std::size_t total = 0;
    for (;;) {
        chunk.clear();
        const auto got = co_await upnp_renderer::download::next_chunk(fetched->body, chunk);
        if (!got) co_return total;
        total += chunk.size();
        if (*got == upnp_renderer::download::Chunk::End) co_return total;
    }
}

void ReadTrackBody(benchmark::State& state) {
    asio::io_context serving;
    tcp::acceptor acceptor(serving, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/t.dsf";
    double cpu = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::thread player([&] { serve(acceptor); });
        asio::io_context context;
        const double before = thread_cpu_seconds();
        auto read = asio::co_spawn(context, read_all(url), asio::use_future);
        context.run();
        const std::size_t got = read.get();
        cpu += thread_cpu_seconds() - before;
        player.join();
        if (got != body_size) state.SkipWithError("the body did not arrive whole");
        bytes += got;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["reader_cpu_ns_per_kib"] = bytes > 0 ? cpu * 1e9 / (static_cast<double>(bytes) / 1024) : 0;
}

BENCHMARK(ReadTrackBody)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
