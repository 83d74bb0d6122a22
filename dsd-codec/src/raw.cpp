// Raw PCM: interleaved stereo big-endian samples without a header; the content type
// gave the format, which is checked when the first piece arrives.

#include <optional>

#include "pcm_reader.hpp"
#include "reader.hpp"

namespace dsd_codec::decode {
namespace {

class RawReader final : public Reader {
public:
    explicit RawReader(Format format) : format_(format) {}

    Result push(std::span<const std::uint8_t> in, Output& out) override {
        if (!pcm_) {
            if (!format_.pcm) return std::unexpected(DecodeError::unsupported("raw DSD"));
            if (!is_pcm_bits(format_.bits)) return std::unexpected(DecodeError::unsupported("bit depth"));
            if (!is_pcm_rate(format_.rate)) return std::unexpected(DecodeError::unsupported("sample rate"));
            pcm_.emplace(format_.bits / 8u, true);
        }
        pcm_->read(in, out);
        return {};
    }

    Result finish(Output&) override { return {}; }

    std::optional<Info> info() const override {
        if (!pcm_) return std::nullopt;
        return Info{std::nullopt, format_};
    }

private:
    Format format_;
    std::optional<PcmReader> pcm_;  // once the format was accepted
};

}  // namespace

std::unique_ptr<Reader> make_raw_reader(Format format) { return std::make_unique<RawReader>(format); }

}  // namespace dsd_codec::decode
