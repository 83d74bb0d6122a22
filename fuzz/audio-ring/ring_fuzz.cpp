// The ring's header counters as a hostile peer writes them: between the two ends' own
// writes, reads, flushes and counts, the input overwrites the write position, the read
// position or the skip mark with any value. Neither end may copy outside its buffers (the
// sanitizers watch), take more than offered, hand out more than asked or a part of a
// unit, or count more than the ring holds; while nobody tampers, the bytes come out as
// they went in.
#include <audio_ring/ring.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "fuzz_input.hpp"

namespace {

using fuzz::Input;

constexpr std::size_t alignment = 64;

struct AlignedFree {
    void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t{alignment}); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t largest_capacity = std::size_t{1} << 12;
    constexpr std::size_t largest_op = 2 * largest_capacity + 2;
    // Byte k of the stream is k mod 256: any run of it is a window of this pattern, so
    // neither writing nor checking touches one byte at a time.
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> bytes(largest_op + 256);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }();
    static std::vector<std::uint8_t> bytes(largest_op);

    Input in{data, size};
    const std::size_t capacity = std::size_t{1} << (in.byte() % 13);
    const std::size_t length = audio_ring::header_size + capacity;
    std::unique_ptr<std::uint8_t, AlignedFree> region(
        static_cast<std::uint8_t*>(::operator new(length, std::align_val_t{alignment})));
    std::memset(region.get(), 0, length);
    auto ends = audio_ring::attach(region.get(), length, nullptr);
    if (!ends) std::abort();
    auto& [producer, consumer] = *ends;

    // While nobody tampers, the ring holds stream bytes head to tail.
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    bool honest = true;
    while (!in.empty()) {
        const int op = in.byte() % 7;
        switch (op) {
            case 0: {  // the producer writes the stream's next bytes
                const std::size_t offered = in.number(2) % (2 * capacity + 2);
                const auto took = producer.write(std::span(pattern).subspan(tail % 256, offered));
                if (took > offered || took > capacity) std::abort();
                tail += took;
                break;
            }
            case 1: {  // the consumer reads
                const auto asked = std::span(bytes).first(in.number(2) % (2 * capacity + 2));
                const std::size_t unit = in.byte() % 9;
                const auto got = consumer.read(asked, unit);
                if (got > asked.size() || (unit != 0 && got % unit != 0)) std::abort();
                if (honest) {
                    if (got > tail - head || std::memcmp(asked.data(), pattern.data() + head % 256, got) != 0) {
                        std::abort();
                    }
                    head += got;
                }
                break;
            }
            case 2:
                producer.flush();
                head = tail;
                break;
            case 3:
            case 4:
            case 5: {  // a hostile peer sets a counter: write position, read position, skip mark
                static constexpr std::size_t offsets[] = {0, 64, 128};
                const std::uint64_t value = in.number(8);
                std::memcpy(region.get() + offsets[op - 3], &value, sizeof value);
                honest = false;
                break;
            }
            case 6:
                if (producer.buffered() > capacity || consumer.buffered() > capacity) std::abort();
                if (honest && consumer.buffered() != tail - head) std::abort();
                break;
        }
    }
    return 0;
}
