/*
 * Ties a Decoder to the reader for its container and words the errors. The reader is chosen once,
 * at construction, and push, finish and info are forwarded to it. The first error is kept in the
 * Decoder, so a reader is never asked to push or finish again after it has failed.
 */
#include "dsd_codec/decode.hpp"


#include "reader.hpp"

namespace dsd_codec::decode {
namespace {

std::unique_ptr<Reader> make_reader(Container container) {
    switch (container.kind) {
        case Container::Kind::Raw: return make_raw_reader(container.format);
        case Container::Kind::Dsf: return make_dsf_reader();
        case Container::Kind::Dff: return make_dff_reader();
        case Container::Kind::Wav: break;
    }
    return make_wav_reader();
}

}  // namespace

std::string text(const DecodeError& error) {
    using Kind = DecodeError::Kind;
    switch (error.kind) {
        case Kind::WrongType: return "the data isn't the expected file type";
        case Kind::Unsupported: return "unsupported audio: " + std::string(error.detail);
        case Kind::Damaged: return "damaged file: " + std::string(error.detail);
        case Kind::EndedEarly: break;
    }
    return "the file ended early";
}

Decoder::Decoder(Container container) : container_(container), reader_(make_reader(container)) {}
// Defined here because destroying reader_ needs the complete Reader type, which the public header
// only declares.
Decoder::~Decoder() = default;
// A moved-from Decoder has a null reader_, so push, finish and info must not be called on it until
// it is assigned again.
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Result Decoder::push(std::span<const std::uint8_t> piece, Output out) {
    if (error_) return std::unexpected(*error_);
    auto result = reader_->push(piece, out);
    if (!result) error_ = result.error();
    return result;
}

Result Decoder::finish(Output out) {
    if (error_) return std::unexpected(*error_);
    auto result = reader_->finish(out);
    if (!result) error_ = result.error();
    return result;
}

std::optional<Info> Decoder::info() const { return reader_->info(); }

}  // namespace dsd_codec::decode
