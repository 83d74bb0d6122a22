#pragma once

// The container-specific half of the decoder. Decoder keeps the first error and
// calls its reader only while there is none.

#include <memory>

#include "dsd_codec/decode.hpp"

namespace dsd_codec::decode {

class Reader {
public:
    virtual ~Reader() = default;
    virtual Result push(std::span<const std::uint8_t> piece, Output& out) = 0;
    virtual Result finish(Output& out) = 0;
    virtual std::optional<Info> info() const = 0;
};

std::unique_ptr<Reader> make_wav_reader();
std::unique_ptr<Reader> make_dsf_reader();
std::unique_ptr<Reader> make_dff_reader();
std::unique_ptr<Reader> make_raw_reader(Format format);

}  // namespace dsd_codec::decode
