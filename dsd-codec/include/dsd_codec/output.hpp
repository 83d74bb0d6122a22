#pragma once

// Where the decoder and the packer write: onto the end of a vector, or from a given end on
// within a buffer that grows only past its size. A caller that keeps a buffer at its size
// from one use to the next has its room written once, instead of zeroed by the growth and
// then written.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsd_codec {

class Output {
public:
    Output(std::vector<std::uint8_t>& bytes) noexcept : bytes_(bytes) {}  // appends
    Output(std::vector<std::uint8_t>& storage, std::size_t& end) noexcept : bytes_(storage), end_(&end) {}

    // Room for `extra` more bytes at the end, which moves past them.
    std::uint8_t* grow(std::size_t extra) {
        const std::size_t at = end_ ? *end_ : bytes_.size();
        if (bytes_.size() < at + extra) bytes_.resize(at + extra);
        if (end_) *end_ = at + extra;
        return bytes_.data() + at;
    }

private:
    std::vector<std::uint8_t>& bytes_;
    std::size_t* end_ = nullptr;
};

}  // namespace dsd_codec
