#pragma once

// Packed audio that waits for room in the ring. The packer appends at the back; the ring
// takes from the front. What the ring took is dropped from the front only when the packer
// is about to append, so that the bytes still waiting are moved at most once, not on
// every write (a backlog of a second of DSD512 is megabytes, written 20 ms at a time), and
// not at all when the ring had taken everything, as it has whenever the session packs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_ring/ring.hpp"

namespace app_core {

class Backlog {
public:
    // Where the packer appends.
    std::vector<std::uint8_t>& back();
    std::size_t size() const noexcept { return bytes_.size() - taken_; }
    bool empty() const noexcept { return size() == 0; }
    // As much as the ring has room for, from the front; how much it took.
    std::size_t write_to(audio_ring::Producer& producer);

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t taken_ = 0;  // at the front, already in the ring
};

}  // namespace app_core
