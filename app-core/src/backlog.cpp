/*
 * Holds bytes between taken_ and end_ until the ring accepts them; back() closes the gap in front
 * before more are appended.
 */
#include "app_core/backlog.hpp"

#include <algorithm>
#include <span>

namespace app_core {

dsd_codec::Output Backlog::back() {
    if (taken_ > 0) {
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(taken_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(end_), bytes_.begin());
        end_ -= taken_;
        taken_ = 0;
    }
    return {bytes_, end_};
}

std::size_t Backlog::write_to(audio_ring::Producer& producer) {
    const auto took = producer.write(std::span<const std::uint8_t>(bytes_).subspan(taken_, size()));
    // The ring may take only part: 60 of 100 leaves 40 waiting.
    taken_ += took;
    if (taken_ == end_) taken_ = end_ = 0;
    return took;
}

}  // namespace app_core
