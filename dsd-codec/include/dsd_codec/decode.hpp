#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsd_codec/format.hpp"
#include "dsd_codec/output.hpp"

namespace dsd_codec::decode {

// The container of a track, as its content type names it.
struct Container {
    enum class Kind : std::uint8_t {
        Raw,  // interleaved stereo big-endian integer PCM without a header ("audio/L<n>")
        Dsf,
        Dff,
        Wav,
    };

    Kind kind = Kind::Wav;
    Format format{};  // Raw only: the format the content type states

    static constexpr Container raw(Format format) { return {Kind::Raw, format}; }
    static constexpr Container dsf() { return {Kind::Dsf, {}}; }
    static constexpr Container dff() { return {Kind::Dff, {}}; }
    static constexpr Container wav() { return {Kind::Wav, {}}; }

    // The container a content type names, or none. Raw PCM needs "rate" and, if
    // given, "channels" of 2; its width is checked only when decoding begins.
    static std::optional<Container> from_mime(std::string_view content_type);

    friend constexpr bool operator==(const Container&, const Container&) = default;
};

// Why a track could not be read.
struct DecodeError {
    enum class Kind : std::uint8_t { WrongType, Unsupported, Damaged, EndedEarly };

    Kind kind = Kind::WrongType;
    std::string_view detail;  // Unsupported and Damaged: one of the fixed texts

    static constexpr DecodeError wrong_type() { return {Kind::WrongType, {}}; }
    static constexpr DecodeError unsupported(std::string_view detail) { return {Kind::Unsupported, detail}; }
    static constexpr DecodeError damaged(std::string_view detail) { return {Kind::Damaged, detail}; }
    static constexpr DecodeError ended_early() { return {Kind::EndedEarly, {}}; }

    friend constexpr bool operator==(const DecodeError&, const DecodeError&) = default;
};

// "the data isn't the expected file type", "unsupported audio: bit depth",
// "damaged file: chunk size", "the file ended early".
std::string text(const DecodeError& error);

using Result = std::expected<void, DecodeError>;

// What the decoder knows of the stream once its header has been read.
struct Info {
    // Units of the normalised stream: PCM frames or DSD byte pairs (bytes per
    // channel); none when the container doesn't state it.
    std::optional<std::uint64_t> length;
    Format format;

    friend bool operator==(const Info&, const Info&) = default;
};

class Reader;

// Reads one track's container incrementally into the normalised sample stream.
// Feed every piece in order with `push`, then call `finish` once. The first
// failure sticks: every later `push` and `finish` returns it and appends nothing.
// Audio appended before a failure stays in the output.
class Decoder {
public:
    explicit Decoder(Container container);
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    // Consumes the whole piece (empty or of any size) and appends all audio that
    // the bytes so far complete; the rest of a header, block pair or frame waits.
    Result push(std::span<const std::uint8_t> piece, Output out);

    // The body has ended: appends what it can of a last incomplete DSF block pair,
    // then says whether the stream ended where the container says it should.
    Result finish(Output out);

    // None until the stream's format is known.
    std::optional<Info> info() const;

    Container container() const noexcept { return container_; }

private:
    Container container_;
    std::unique_ptr<Reader> reader_;
    std::optional<DecodeError> error_;
};

}  // namespace dsd_codec::decode
