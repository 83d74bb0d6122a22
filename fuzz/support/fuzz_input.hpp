#pragma once

// A fuzz input read from the front as a script of choices; zeros once it runs out, so
// every input, however short, is a whole script.

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // The next `bytes` bytes as a big-endian number.
    std::uint64_t number(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
        return value;
    }
};

}  // namespace fuzz
