#include "app_core/backlog.hpp"

#include <span>

namespace app_core {

std::vector<std::uint8_t>& Backlog::back() {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
    return bytes_;
}

std::size_t Backlog::write_to(audio_ring::Producer& producer) {
    const auto took = producer.write(std::span<const std::uint8_t>(bytes_).subspan(taken_));
    taken_ += took;
    if (taken_ == bytes_.size()) {
        bytes_.clear();
        taken_ = 0;
    }
    return took;
}

}  // namespace app_core
