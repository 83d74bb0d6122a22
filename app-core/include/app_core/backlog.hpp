#pragma once

// Packed audio that waits for room in the ring. The packer appends at the back; the ring
// takes from the front. What the ring took is dropped from the front only when the packer
// is about to append, so that the bytes still waiting are moved at most once, not on
// every write (a backlog of a second of DSD512 is megabytes, written 20 ms at a time), and
// not at all when the ring had taken everything, as it has whenever the session packs.
// The buffer keeps its size when emptied, so that the packer writes into room it had
// before instead of growing it (and zeroing the growth) again.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_ring/ring.hpp"
#include "dsd_codec/output.hpp"

namespace app_core {

class Backlog {
public:
    // Where the packer appends.
    dsd_codec::Output back();
    std::size_t size() const noexcept { return end_ - taken_; }
    bool empty() const noexcept { return size() == 0; }
    // As much as the ring has room for, from the front; how much it took.
    std::size_t write_to(audio_ring::Producer& producer);

private:
    std::vector<std::uint8_t> bytes_;  // the backlog is [taken_, end_); past it, room
    std::size_t taken_ = 0;            // at the front, already in the ring
    std::size_t end_ = 0;
};

}  // namespace app_core
