/*
 * Builds small WAV, DSF and DFF files in memory, along with repeatable noise and the decoder
 * output expected for given samples. The put helpers append fields to a growing byte vector;
 * chunks_of strings chunks together and form wraps them, little-endian with 4-byte sizes for RIFF
 * and big-endian with 8-byte sizes for DSDIFF. DSF has a fixed layout and is written field by
 * field. Optional fields replace a derived header value without touching the audio bytes, so a
 * caller can state a size that contradicts the content.
 */
#include "dsd_codec/testing/containers.hpp"

#include <algorithm>

namespace dsd_codec::testing {
namespace {

void put_id(Bytes& out, const std::string& id) {
    // Identifiers take exactly four bytes: a shorter one is filled with spaces, a longer one is
    // cut.
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : ' ');
}

void put_le(Bytes& out, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_be(Bytes& out, std::uint64_t value, unsigned size) {
    // The test decrements before the body runs, so i goes from size - 1 down to 0 without an
    // unsigned wrap inside the body.
    for (unsigned i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Chunks one after the other, each header with a 4- or 8-byte size.
Bytes chunks_of(const std::vector<Chunk>& chunks, bool big_endian_64) {
    Bytes out;
    for (const Chunk& chunk : chunks) {
        put_id(out, chunk.id);
        // A stated size replaces the number in the header; the body below is still appended whole.
        std::uint64_t size = chunk.size.value_or(chunk.body.size());
        if (big_endian_64) put_be(out, size, 8);
        else put_le(out, size, 4);
        put_bytes(out, chunk.body);
        // The pad byte follows the real body length and isn't counted in the size: a 13-byte body
        // states 13 and takes up 14.
        if (chunk.body.size() % 2) out.push_back(0);
    }
    return out;
}

// A RIFF or DSDIFF form: its identifier and size (counting the type), its type, the chunks.
Bytes form(const std::string& id, const std::string& type, const std::vector<Chunk>& chunks, bool big_endian_64) {
    Bytes body = chunks_of(chunks, big_endian_64);
    Bytes out;
    put_id(out, id);
    // Measured from the bytes built, pad bytes included, so a chunk's overridden size has no
    // effect on it.
    if (big_endian_64) put_be(out, 4 + body.size(), 8);
    else put_le(out, 4 + body.size(), 4);
    put_id(out, type);
    put_bytes(out, body);
    return out;
}

std::uint8_t reverse_bits(std::uint8_t b) {
    std::uint8_t r = 0;
    // Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
    for (unsigned i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
    return r;
}

}  // namespace

Bytes riff_chunks(const std::vector<Chunk>& chunks) { return chunks_of(chunks, false); }
Bytes dff_chunks(const std::vector<Chunk>& chunks) { return chunks_of(chunks, true); }

Chunk dff_prop(const std::vector<Chunk>& sub_chunks, const std::string& form) {
    Bytes body;
    put_id(body, form);
    put_bytes(body, chunks_of(sub_chunks, true));
    return {"PROP", body, std::nullopt};
}

Chunk wav_fmt(const WavFmt& fmt) {
    Bytes body;
    // 0xFFFE marks the extensible layout; the real tag then moves to the sub-format written
    // further down.
    put_le(body, fmt.extensible ? 0xFFFE : fmt.tag, 2);
    put_le(body, fmt.channels, 2);
    put_le(body, fmt.rate, 4);
    // Stereo at 24 bits gives 2 * 24 / 8 = 6 bytes a frame. An override also changes the byte rate
    // on the next line.
    std::uint16_t block_align = fmt.block_align.value_or(static_cast<std::uint16_t>(fmt.channels * fmt.bits / 8));
    put_le(body, std::uint64_t{fmt.rate} * block_align, 4);
    put_le(body, block_align, 2);
    put_le(body, fmt.bits, 2);
    if (fmt.extensible) {
        // Counts what follows this field: 2 + 4 + 2 + 14 bytes.
        put_le(body, 22, 2);        // extension size
        put_le(body, fmt.bits, 2);  // valid bits
        put_le(body, 3, 4);         // channel mask: front left and right
        put_le(body, fmt.tag, 2);   // sub-format identifier: the tag, then the fixed GUID tail
        for (std::uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
            body.push_back(b);
    }
    return {"fmt ", body, std::nullopt};
}

Bytes riff(const std::vector<Chunk>& chunks) { return form("RIFF", "WAVE", chunks, false); }

Bytes wav(Format format, std::span<const std::uint8_t> samples) {
    WavFmt fmt;
    fmt.rate = format.rate;
    fmt.bits = format.bits;
    return riff({wav_fmt(fmt), {"data", Bytes(samples.begin(), samples.end()), std::nullopt}});
}

Bytes dsf(std::span<const std::uint8_t> pairs, const DsfHeader& header, std::span<const std::uint8_t> metadata) {
    std::size_t per_channel = pairs.size() / 2;
    std::size_t block = header.block_size;
    // Rounded up, so that a partly filled last block is stored whole, with zeros after the audio.
    std::size_t blocks = block == 0 ? 0 : (per_channel + block - 1) / block;
    Bytes audio(blocks * block * 2, 0);
    for (std::size_t i = 0; i < per_channel; ++i) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            std::uint8_t b = pairs[2 * i + channel];
            // The input holds the earliest bit on top in either case; only the stored form
            // differs.
            if (header.bits_per_sample == 1) b = reverse_bits(b);
            // Blocks alternate left and right. With 4096-byte blocks, right byte 5000 lands at 1 *
            // 8192 + 4096 + 904 = 13192.
            audio[(i / block) * 2 * block + channel * block + i % block] = b;
        }
    }

    Bytes out;
    // A DSF chunk size includes its own 12-byte header, unlike the sizes written by chunks_of.
    std::uint64_t data_size = header.data_size.value_or(12 + audio.size());
    put_id(out, header.id);
    put_le(out, 28, 8);
    // The three headers take 28 + 52 + 12 = 92 bytes, so 92 is also where the audio starts.
    put_le(out, 92 + audio.size() + metadata.size(), 8);
    put_le(out, metadata.empty() ? 0 : 92 + audio.size(), 8);
    put_id(out, header.fmt_id);
    put_le(out, 52, 8);
    put_le(out, 1, 4);  // format version
    put_le(out, header.format_id, 4);
    put_le(out, 2, 4);  // channel type: stereo
    put_le(out, header.channels, 4);
    put_le(out, header.rate, 4);
    put_le(out, header.bits_per_sample, 4);
    // Counted in one-bit samples per channel, 8 to a byte.
    put_le(out, header.samples.value_or(8 * std::uint64_t{per_channel}), 8);
    put_le(out, header.block_size, 4);
    put_le(out, 0, 4);
    put_id(out, header.data_id);
    put_le(out, data_size, 8);
    put_bytes(out, audio);
    put_bytes(out, metadata);
    return out;
}

Chunk dff_prop(const DffProps& props) {
    std::vector<Chunk> subs;
    // A property without a value gets no sub-chunk at all, which lets a test leave it out.
    if (props.rate) {
        Bytes body;
        put_be(body, *props.rate, 4);
        subs.push_back({"FS  ", body, std::nullopt});
    }
    if (props.channels) {
        Bytes body;
        put_be(body, *props.channels, 2);
        for (unsigned i = 0; i < *props.channels; ++i) put_id(body, i == 0 ? "SLFT" : i == 1 ? "SRGT" : "C000");
        subs.push_back({"CHNL", body, std::nullopt});
    }
    if (props.compression) {
        Bytes body;
        put_id(body, *props.compression);
        std::string name = *props.compression == "DSD " ? "not compressed" : "DST Encoded";
        // The name is preceded by its length in one byte: 14 for "not compressed", 11 for "DST
        // Encoded".
        body.push_back(static_cast<std::uint8_t>(name.size()));
        body.insert(body.end(), name.begin(), name.end());
        subs.push_back({"CMPR", body, std::nullopt});
    }
    return dff_prop(subs);
}

Bytes frm8(const std::vector<Chunk>& chunks) { return form("FRM8", "DSD ", chunks, true); }

Bytes dff(std::span<const std::uint8_t> pairs, const DffProps& props) {
    Bytes version;
    put_be(version, 0x01050000, 4);
    return frm8({{"FVER", version, std::nullopt}, dff_prop(props), {"DSD ", Bytes(pairs.begin(), pairs.end()), std::nullopt}});
}

Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    // The same seed gives the same bytes on each run, so expected output can be rebuilt instead of
    // stored.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

Bytes stored_samples(std::span<const std::int32_t> left_justified, unsigned bits, bool big_endian) {
    Bytes out;
    unsigned n = bits / 8;
    for (std::int32_t value : left_justified) {
        // Keeps the top bits, shifting as unsigned so that no sign bits come in: 0x12345678 at 16
        // bits gives 0x1234.
        auto word = static_cast<std::uint32_t>(value) >> (32 - bits);
        if (big_endian) put_be(out, word, n);
        else put_le(out, word, n);
    }
    return out;
}

Bytes normalised_samples(std::span<const std::int32_t> left_justified, unsigned bits) {
    Bytes out;
    // Clears the low bits that storing at this width loses: 24 bits keep 0xFFFFFF00.
    std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
    for (std::int32_t value : left_justified) put_le(out, static_cast<std::uint32_t>(value) & mask, 4);
    return out;
}

}  // namespace dsd_codec::testing
