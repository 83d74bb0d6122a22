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
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace {

// Reads the input from the front; zeros once it runs out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::uint64_t number(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
        return value;
    }
};

constexpr std::size_t alignment = 64;

struct AlignedFree {
    void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t{alignment}); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::size_t capacity = std::size_t{1} << (in.byte() % 13);
    const std::size_t length = audio_ring::header_size + capacity;
    std::unique_ptr<std::uint8_t, AlignedFree> region(
        static_cast<std::uint8_t*>(::operator new(length, std::align_val_t{alignment})));
    std::memset(region.get(), 0, length);
    auto ends = audio_ring::attach(region.get(), length, nullptr);
    if (!ends) std::abort();
    auto& [producer, consumer] = *ends;

    std::deque<std::uint8_t> model;  // what the consumer should read while nobody tampers
    bool honest = true;
    std::uint8_t next = 0;
    std::vector<std::uint8_t> bytes;
    while (!in.empty()) {
        const int op = in.byte() % 7;
        switch (op) {
            case 0: {  // the producer writes
                bytes.resize(in.number(2) % (2 * capacity + 2));
                for (auto& b : bytes) b = next++;
                const auto took = producer.write(bytes);
                if (took > bytes.size() || took > capacity) std::abort();
                if (honest) model.insert(model.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(took));
                break;
            }
            case 1: {  // the consumer reads
                bytes.assign(in.number(2) % (2 * capacity + 2), 0);
                const std::size_t unit = in.byte() % 9;
                const auto got = consumer.read(bytes, unit);
                if (got > bytes.size() || (unit != 0 && got % unit != 0)) std::abort();
                if (honest) {
                    if (got > model.size()) std::abort();
                    for (std::size_t i = 0; i < got; ++i) {
                        if (bytes[i] != model.front()) std::abort();
                        model.pop_front();
                    }
                }
                break;
            }
            case 2:
                producer.flush();
                if (honest) model.clear();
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
                if (honest && consumer.buffered() != model.size()) std::abort();
                break;
        }
    }
    return 0;
}
