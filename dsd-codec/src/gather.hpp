#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dsd_codec::decode {

// Collects a header, chunk or block pair that arrives across pieces.
class Gather {
public:
    // Moves bytes from the front of `in` until `want` bytes are held; true once they are.
    bool fill(std::span<const std::uint8_t>& in, std::size_t want) {
        if (buffer_.size() < want) {
            std::size_t take = std::min(want - buffer_.size(), in.size());
            buffer_.insert(buffer_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
            in = in.subspan(take);
        }
        return buffer_.size() >= want;
    }

    const std::uint8_t* data() const noexcept { return buffer_.data(); }
    std::size_t size() const noexcept { return buffer_.size(); }
    std::span<const std::uint8_t> bytes() const noexcept { return buffer_; }
    void clear() noexcept { buffer_.clear(); }

private:
    std::vector<std::uint8_t> buffer_;
};

}  // namespace dsd_codec::decode
