// DFF (DSDIFF): an "FRM8" form of chunks with 64-bit big-endian sizes. "PROP" says
// what the audio is; the "DSD " chunk holds it already as left/right byte pairs with
// the oldest bit first, so it goes to the output unchanged.

#include <algorithm>
#include <limits>
#include <optional>

#include "bytes.hpp"
#include "util/byte_order.hpp"
#include "chunked.hpp"

namespace dsd_codec::decode {
namespace {

// A PROP body is held in memory whole, so its stated size is capped at 1 MiB before gathering
// starts.
constexpr std::uint64_t max_prop_size = 0x100000;
// A four-byte identifier and a 64-bit size.
constexpr std::size_t sub_header_size = 12;

// The size with its pad byte, or none when that doesn't fit in 64 bits.
std::optional<std::uint64_t> padded(std::uint64_t size) {
    // Only the largest value overflows: it is odd, and its pad byte would wrap the sum to 0.
    // Otherwise 5 becomes 6 and 6 stays 6.
    if (size == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return size + (size & 1u);
}

// The stream's rate from a "PROP" body.
std::expected<std::uint32_t, DecodeError> read_properties(std::span<const std::uint8_t> body) {
    using util::load_be;
    auto header = std::unexpected(DecodeError::damaged("header"));
    if (body.size() < 4) return header;
    if (!bytes::is_id(body.data(), "SND ")) return std::unexpected(DecodeError::damaged("properties"));
    std::optional<std::uint32_t> rate;
    bool stereo = false;
    bool uncompressed = false;
    std::uint64_t at = 4;
    // `at` never exceeds body.size() here, because the loop breaks below once it gets there;
    // without that the unsigned subtraction would wrap and let reads run past the body.
    while (body.size() - at >= sub_header_size) {
        const std::uint8_t* sub = body.data() + at;
        std::uint64_t size = load_be<std::uint64_t>(sub + 4);
        // The stated size is clipped to the bytes really present, and each field below is read
        // only after a check against this, not against `size`.
        std::uint64_t available = std::min<std::uint64_t>(size, body.size() - at - sub_header_size);
        const std::uint8_t* data = sub + sub_header_size;
        if (bytes::is_id(sub, "FS  ")) {
            if (available < 4) return header;
            rate = load_be<std::uint32_t>(data);
            if (!is_dsd_rate(*rate)) return std::unexpected(DecodeError::unsupported("DSD rate"));
        } else if (bytes::is_id(sub, "CHNL")) {
            if (available < 2) return header;
            // Only the channel count is looked at, not the channel identifiers after it. If a
            // sub-chunk is repeated, the last one decides.
            stereo = load_be<std::uint16_t>(data) == 2;
        } else if (bytes::is_id(sub, "CMPR")) {
            if (available < 4) return header;
            uncompressed = bytes::is_id(data, "DSD ");
        }
        auto step = padded(size);
        // Keeps the addition below from wrapping, which could move `at` backwards and read the
        // same sub-chunks again.
        if (!step || *step > std::numeric_limits<std::uint64_t>::max() - sub_header_size - at)
            return std::unexpected(DecodeError::damaged("chunk size"));
        at += sub_header_size + *step;
        if (at >= body.size()) break;
    }
    // The flags start false, so a missing CMPR or CHNL sub-chunk is refused just like one with an
    // unsupported value. Compression is reported first when several things are wrong.
    if (!uncompressed) return std::unexpected(DecodeError::unsupported("DST compression"));
    if (!stereo) return std::unexpected(DecodeError::unsupported("only stereo is supported"));
    if (!rate) return std::unexpected(DecodeError::damaged("no sample rate"));
    return *rate;
}

class DffReader final : public ChunkedReader {
public:
    // The form header is identifier, 64-bit size and form type (4 + 8 + 4 bytes); a chunk header
    // has no type (4 + 8).
    DffReader() noexcept : ChunkedReader(16, 12) {}

    std::optional<Info> info() const override { return info_; }

private:
    Result read_form_header(const std::uint8_t* header) override {
        // The form's own size, between the two identifiers, is not read, so the chunks alone
        // decide where the stream ends.
        if (!bytes::is_id(header, "FRM8") || !bytes::is_id(header + 12, "DSD "))
            return std::unexpected(DecodeError::wrong_type());
        return {};
    }

    Result read_chunk_header(const std::uint8_t* header) override {
        std::uint64_t size = util::load_be<std::uint64_t>(header + 4);
        auto padded_size = padded(size);
        if (!padded_size) return std::unexpected(DecodeError::damaged("chunk size"));
        if (bytes::is_id(header, "PROP")) {
            // Tested after padding, so an odd size just below the cap still passes.
            if (*padded_size > max_prop_size) return std::unexpected(DecodeError::damaged("chunk size"));
            gather_body(*padded_size);
        } else if (bytes::is_id(header, "DSD ")) {
            // rate_ is set only by read_body, so a valid PROP chunk has to come before the audio.
            if (!rate_) return std::unexpected(DecodeError::damaged("audio before its description"));
            // Uses the unpadded size, so the pad byte never counts as audio: a size of 9 gives a
            // length of 4 pairs and 8 bytes to read. A size of 0 or 1 gives no audio and ends the
            // stream at once.
            info_ = Info{size / 2, Format{*rate_, false, 0}};
            audio(size & ~std::uint64_t{1});  // whole byte pairs only
        } else if (bytes::is_id(header, "DST ")) {
            return std::unexpected(DecodeError::unsupported("DST compression"));
        } else {
            skip(*padded_size);
        }
        return {};
    }

    Result read_body(std::span<const std::uint8_t> body) override {
        auto rate = read_properties(body);
        if (!rate) return std::unexpected(rate.error());
        rate_ = *rate;
        return {};
    }

    void read_audio(std::span<const std::uint8_t> audio, Output& out) override {
        // A piece may end in the middle of a byte pair; bytes are appended in order, so the next
        // piece completes it.
        bytes::copy(out.grow(audio.size()), audio);
    }

    std::optional<std::uint32_t> rate_;  // once valid properties were read
    std::optional<Info> info_;
};

}  // namespace

std::unique_ptr<Reader> make_dff_reader() { return std::make_unique<DffReader>(); }

}  // namespace dsd_codec::decode
