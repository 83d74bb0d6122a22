#pragma once

// Builds WAV, DSF and DFF files for tests, correct by default and easy to damage:
// each field that a test may want wrong can be set.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsd_codec/format.hpp"

namespace dsd_codec::testing {

using Bytes = std::vector<std::uint8_t>;

// One chunk of a RIFF (WAV) or DSDIFF (DFF) file. Its header states `size` when
// given, otherwise the body's size; an odd-sized body is followed by a pad byte.
struct Chunk {
    std::string id;  // four characters
    Bytes body;
    std::optional<std::uint64_t> size;
};

// ---- WAV

struct WavFmt {
    std::uint16_t tag = 1;  // 1: integer PCM
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::optional<std::uint16_t> block_align;  // channels x bits / 8 when not given
    // Tag 0xFFFE with a 40-byte body whose sub-format identifier begins with `tag`.
    bool extensible = false;
};

Chunk wav_fmt(const WavFmt& fmt = {});
// Chunks with 32-bit little-endian sizes, one after the other.
Bytes riff_chunks(const std::vector<Chunk>& chunks);
// "RIFF", its size, "WAVE", then the chunks.
Bytes riff(const std::vector<Chunk>& chunks);
// A plain WAV file: "fmt " for `format`, then "data" with `samples` as stored
// (interleaved stereo, little-endian, bits / 8 bytes per sample).
Bytes wav(Format format, std::span<const std::uint8_t> samples);

// ---- DSF

struct DsfHeader {
    std::string id = "DSD ";
    std::string fmt_id = "fmt ";
    std::string data_id = "data";
    std::uint32_t format_id = 0;
    std::uint32_t channels = 2;
    std::uint32_t rate = 2822400;
    std::uint32_t bits_per_sample = 1;      // 1: stored least significant bit first
    std::optional<std::uint64_t> samples;   // per channel; 8 x the pairs when not given
    std::uint32_t block_size = 4096;
    std::optional<std::uint64_t> data_size; // 12 + the blocks' bytes when not given
};

// A DSF file whose audio is the normalised DSD byte pairs `pairs` (left, right, ...):
// blocks of the header's block size, the last one padded with zeros, each byte's
// bits turned round when bits per sample is 1; `metadata` follows the audio.
Bytes dsf(std::span<const std::uint8_t> pairs, const DsfHeader& header = {},
          std::span<const std::uint8_t> metadata = {});

// ---- DFF

struct DffProps {
    std::optional<std::uint32_t> rate = 2822400;        // "FS  "
    std::optional<std::uint16_t> channels = 2;          // "CHNL"
    std::optional<std::string> compression = "DSD ";    // "CMPR"
};

// A "PROP" chunk of form type "SND " with the sub-chunks that `props` gives.
Chunk dff_prop(const DffProps& props = {});
// A "PROP" chunk of form type `form` with the given sub-chunks.
Chunk dff_prop(const std::vector<Chunk>& sub_chunks, const std::string& form = "SND ");
// Chunks with 64-bit big-endian sizes, one after the other.
Bytes dff_chunks(const std::vector<Chunk>& chunks);
// "FRM8", its size, "DSD ", then the chunks (64-bit big-endian sizes).
Bytes frm8(const std::vector<Chunk>& chunks);
// A plain DFF file: a version chunk, "PROP", then "DSD " holding `pairs` unchanged.
Bytes dff(std::span<const std::uint8_t> pairs, const DffProps& props = {});

// ---- Samples

// Deterministic pseudo-random bytes.
Bytes noise(std::size_t size, std::uint32_t seed);

// Stored samples of `bits` (16, 24 or 32) from the top bits of each 32-bit value.
Bytes stored_samples(std::span<const std::int32_t> left_justified, unsigned bits, bool big_endian);

// The normalised stream of those samples: each value with its lower bits cleared,
// as 4 bytes little-endian.
Bytes normalised_samples(std::span<const std::int32_t> left_justified, unsigned bits);

}  // namespace dsd_codec::testing
