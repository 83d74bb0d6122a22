// Long byte sequences through a small ring with both ends running at once, in two
// threads and in two processes over a shared mapping: every byte arrives, once,
// in order.
#include "audio_ring/ring.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace audio_ring {
namespace {

constexpr std::uint64_t total = 32ull << 20;
constexpr std::size_t capacity = 1 << 12;

std::uint8_t pattern(std::uint64_t position) {
    return static_cast<std::uint8_t>((position * 0x9E3779B97F4A7C15ull) >> 56);
}

// Sizes that keep changing so that copies start and end everywhere in the ring.
std::size_t next_size(std::uint64_t& state, std::size_t most) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return 1 + state % most;
}

// Stops early once `stop` is set, so that a failing reader cannot leave it stuck.
void produce(Producer& producer, const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> chunk(3 * capacity);
    std::uint64_t state = 0x1234'5678'9abc'def1ull;
    for (std::uint64_t position = 0; position < total;) {
        const std::size_t size = std::min<std::uint64_t>(next_size(state, chunk.size()), total - position);
        for (std::size_t i = 0; i < size; ++i) chunk[i] = pattern(position + i);
        std::size_t sent = 0;
        while (sent < size) {
            const std::size_t taken = producer.write(std::span(chunk).subspan(sent, size - sent));
            if (taken == 0) {
                if (stop.load(std::memory_order_relaxed)) return;
                std::this_thread::yield();
            }
            sent += taken;
        }
        position += size;
    }
}

// Reads whole 8-byte units; returns the first position whose byte was wrong or
// after which nothing came for seconds, or total when all arrived.
std::uint64_t consume(Consumer& consumer) {
    std::vector<std::uint8_t> chunk(2 * capacity);
    std::uint64_t state = 0xfeed'f00d'dead'beefull;
    std::uint64_t position = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (position < total) {
        const std::size_t got = consumer.read(chunk.data(), next_size(state, chunk.size()), 8);
        if (got % 8 != 0) return position;
        if (got == 0) {
            if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(20)) return position;
            std::this_thread::yield();
            continue;
        }
        last_progress = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] != pattern(position + i)) return position + i;
        }
        position += got;
    }
    return position;
}

TEST(Stress, AcrossThreads) {
    auto ends = in_process(capacity);
    ASSERT_TRUE(ends.has_value());
    std::atomic<bool> stop = false;
    std::thread writer([&] { produce(ends->first, stop); });
    const std::uint64_t reached = consume(ends->second);
    stop = true;
    writer.join();
    EXPECT_EQ(reached, total);
    EXPECT_EQ(ends->second.buffered(), 0u);
}

TEST(Stress, AcrossProcesses) {
    const std::size_t length = header_size + capacity;
    void* region = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    std::shared_ptr<void> mapping(region, [length](void* address) { munmap(address, length); });

    // Each process attaches its own ends to the one region, as app and helper do.
    auto ends = attach(region, length, mapping);
    ASSERT_TRUE(ends.has_value());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto own = attach(region, length, mapping);
        if (!own) _exit(2);
        const std::atomic<bool> never = false;
        produce(own->first, never);
        _exit(0);
    }
    const std::uint64_t reached = consume(ends->second);
    if (reached != total) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reached, total);
}

}  // namespace
}  // namespace audio_ring
