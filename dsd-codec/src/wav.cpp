// WAV: a RIFF form of chunks; the "fmt " chunk describes the audio, which fills the
// "data" chunk. Chunk sizes are 32-bit, but their padded sizes are kept in 64 bits:
// an odd size of 0xFFFFFFFF pads to 2^32, which must not wrap to 0.

#include <algorithm>
#include <optional>

#include "bytes.hpp"
#include "util/byte_order.hpp"
#include "chunked.hpp"
#include "pcm_reader.hpp"

namespace dsd_codec::decode {
namespace {

constexpr std::uint64_t max_fmt_size = 4096;
constexpr std::uint32_t first_unknown_size = 0xFFFFFF00;  // sizes from here on mean "until the end"
constexpr std::uint16_t tag_pcm = 1;
constexpr std::uint16_t tag_extensible = 0xFFFE;

std::expected<Format, DecodeError> read_fmt(std::span<const std::uint8_t> body) {
    using util::load_le;
    auto header = std::unexpected(DecodeError::damaged("header"));
    if (body.size() < 2) return header;
    std::uint16_t tag = load_le<std::uint16_t>(body.data());
    if (tag == tag_extensible) {
        if (body.size() < 26) return header;
        tag = load_le<std::uint16_t>(body.data() + 24);  // the sub-format's first two bytes
    }
    if (tag != tag_pcm) return std::unexpected(DecodeError::unsupported("only integer PCM is supported in WAV"));
    if (body.size() < 4) return header;
    if (load_le<std::uint16_t>(body.data() + 2) != 2) return std::unexpected(DecodeError::unsupported("only stereo is supported"));
    if (body.size() < 16) return header;
    std::uint16_t block_align = load_le<std::uint16_t>(body.data() + 12);
    std::uint16_t bits = load_le<std::uint16_t>(body.data() + 14);
    if (block_align != bits / 8 * 2) return std::unexpected(DecodeError::unsupported("padded samples"));
    if (!is_pcm_bits(bits)) return std::unexpected(DecodeError::unsupported("bit depth"));
    std::uint32_t rate = load_le<std::uint32_t>(body.data() + 4);
    if (!is_pcm_rate(rate)) return std::unexpected(DecodeError::unsupported("sample rate"));
    return Format{rate, true, static_cast<std::uint8_t>(bits)};
}

class WavReader final : public ChunkedReader {
public:
    WavReader() noexcept : ChunkedReader(12, 8) {}

    std::optional<Info> info() const override { return info_; }

private:
    Result read_form_header(const std::uint8_t* header) override {
        if (!bytes::is_id(header, "RIFF") || !bytes::is_id(header + 8, "WAVE"))
            return std::unexpected(DecodeError::wrong_type());
        return {};
    }

    Result read_chunk_header(const std::uint8_t* header) override {
        std::uint32_t size = util::load_le<std::uint32_t>(header + 4);
        std::uint64_t padded = std::uint64_t{size} + (size & 1u);
        if (bytes::is_id(header, "fmt ")) {
            if (padded > max_fmt_size) return std::unexpected(DecodeError::damaged("chunk size"));
            gather_body(padded);
        } else if (bytes::is_id(header, "data")) {
            if (!format_) return std::unexpected(DecodeError::damaged("audio before its description"));
            unsigned n = format_->bits / 8u;
            pcm_.emplace(n, false);
            if (size != 0 && size < first_unknown_size) {
                info_ = Info{size / (2u * n), *format_};
                audio(size);  // the pad byte after the audio is ignored with the rest
            } else {
                info_ = Info{std::nullopt, *format_};
                audio(std::nullopt);
            }
        } else {
            skip(padded);
        }
        return {};
    }

    Result read_body(std::span<const std::uint8_t> body) override {
        auto format = read_fmt(body);
        if (!format) return std::unexpected(format.error());
        format_ = *format;
        return {};
    }

    void read_audio(std::span<const std::uint8_t> audio, Output& out) override {
        pcm_->read(audio, out);
    }

    std::optional<Format> format_;  // once a valid "fmt " chunk was read
    std::optional<Info> info_;
    std::optional<PcmReader> pcm_;
};

}  // namespace

std::unique_ptr<Reader> make_wav_reader() { return std::make_unique<WavReader>(); }

}  // namespace dsd_codec::decode
