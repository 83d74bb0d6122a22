#pragma once

// The container-specific half of the decoder. Decoder keeps the first error and
// calls its reader only while there is none.

#include <memory>

#include "dsd_codec/decode.hpp"

namespace dsd_codec::decode {

class Reader {
public:
    virtual ~Reader() = default;
    virtual Result push(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out) = 0;
    virtual Result finish(std::vector<std::uint8_t>& out) = 0;
    virtual std::optional<Info> info() const = 0;
};

std::unique_ptr<Reader> make_wav_reader();
std::unique_ptr<Reader> make_dsf_reader();
std::unique_ptr<Reader> make_dff_reader();
std::unique_ptr<Reader> make_raw_reader(Format format);

// Grows `out` by `extra` bytes and returns where they start.
inline std::uint8_t* grow(std::vector<std::uint8_t>& out, std::size_t extra) {
    std::size_t at = out.size();
    out.resize(at + extra);
    return out.data() + at;
}

}  // namespace dsd_codec::decode
