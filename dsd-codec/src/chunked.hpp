#pragma once

// The reading loop that WAV and DFF share: a form header, then chunk headers, each
// followed by a body to gather, a chunk to skip, or the audio. The container says
// what its headers mean; sizes are 64-bit throughout.

#include <optional>

#include "gather.hpp"
#include "reader.hpp"

namespace dsd_codec::decode {

class ChunkedReader : public Reader {
public:
    Result push(std::span<const std::uint8_t> in, Output& out) final;

    // Ok once the audio was read to its end, or when it has no stated end.
    Result finish(Output& out) final;

protected:
    ChunkedReader(std::size_t form_header_size, std::size_t chunk_header_size) noexcept
        : form_header_size_(form_header_size), chunk_header_size_(chunk_header_size) {}

    virtual Result read_form_header(const std::uint8_t* header) = 0;
    // Says what follows with one of the calls below.
    virtual Result read_chunk_header(const std::uint8_t* header) = 0;
    virtual Result read_body(std::span<const std::uint8_t> body) = 0;
    // Converts audio bytes onto the end of `out`, growing it once.
    virtual void read_audio(std::span<const std::uint8_t> audio, Output& out) = 0;

    void gather_body(std::uint64_t size) { next(Stage::Body, size); }
    void skip(std::uint64_t size) { next(Stage::Skip, size); }
    // Audio of `size` bytes, after which all further input is ignored; none: the
    // rest of the stream.
    void audio(std::optional<std::uint64_t> size) {
        if (!size) next(Stage::AudioUnknown, 0);
        else next(*size > 0 ? Stage::Audio : Stage::Done, *size);
    }

private:
    enum class Stage { FormHeader, ChunkHeader, Body, Skip, Audio, AudioUnknown, Done };

    void next(Stage stage, std::uint64_t left) {
        stage_ = stage;
        left_ = left;
    }

    std::size_t form_header_size_;
    std::size_t chunk_header_size_;
    Stage stage_ = Stage::FormHeader;
    Gather gather_;
    std::uint64_t left_ = 0;  // Body: bytes to gather; Skip and Audio: bytes still to come
};

}  // namespace dsd_codec::decode
