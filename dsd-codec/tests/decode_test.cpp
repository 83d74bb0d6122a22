/*
 * Decodes valid WAV, DSF, DFF and raw streams and compares the output bytes and the reported Info
 * with what the fixture builders predict. The decode helper pushes a file in pieces of chosen
 * sizes, calls finish and collects the results, so the same file can be fed whole, byte by byte or
 * in random cuts. Golden cases fix the sample layout by hand, stream cases cover the containers,
 * and length sweeps cover short and uneven sizes. The later tests drive the rules of single
 * containers, and the last ones check that errors stick.
 */
#include "dsd_codec/decode.hpp"

#include <gtest/gtest.h>

#include <random>

#include "dsd_codec/testing/containers.hpp"
#include "printers.hpp"

namespace dsd_codec::decode {
namespace {

using dsd_codec::testing::Bytes;
using dsd_codec::testing::Chunk;
namespace fixture = dsd_codec::testing;

struct Decoded {
    Bytes out;
    // The result of the last push made, which is the first failure if there was one.
    Result pushed;
    // Filled in even after a failed push, since decode calls finish in either case.
    Result finished;
    std::optional<Info> info;
};

// Feeds `file` in pieces of the sizes `next_size` gives, then finishes.
template <typename NextSize>
Decoded decode(Container container, std::span<const std::uint8_t> file, NextSize next_size) {
    Decoder decoder(container);
    Decoded d;
    std::size_t at = 0;
    // Runs at least once, so an empty file still gets one push.
    do {
        // The wanted size is capped at what is left. It may be 0, which makes an empty push, but
        // must not stay 0 or the loop wouldn't end.
        std::size_t n = std::min<std::size_t>(next_size(), file.size() - at);
        d.pushed = decoder.push(file.subspan(at, n), d.out);
        at += n;
    } while (d.pushed && at < file.size());
    d.finished = decoder.finish(d.out);
    d.info = decoder.info();
    return d;
}

Decoded decode_whole(Container container, std::span<const std::uint8_t> file) {
    // Asks for the full size at once, which makes a single push.
    return decode(container, file, [&] { return file.size(); });
}

std::vector<std::int32_t> random_samples(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> samples(count);
    for (auto& s : samples) s = static_cast<std::int32_t>(random());
    // Needs a count of at least 2, because the first two places are overwritten.
    samples[0] = std::numeric_limits<std::int32_t>::min();  // the extremes too
    samples[1] = std::numeric_limits<std::int32_t>::max();
    return samples;
}

// ---- Golden sample bytes for each width and byte order

struct SampleCase {
    const char* name;
    Container container;
    Bytes body;  // one stereo frame as stored
    Bytes out;
};

class SampleGolden : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleGolden, BecomesLeftJustifiedLittleEndian) {
    const auto& c = GetParam();
    Bytes file = c.body;
    // For WAV the stored frame is wrapped in a file of the stated format; raw bodies go in as they
    // are.
    if (c.container.kind == Container::Kind::Wav) file = fixture::wav(c.container.format, c.body);
    // The decoder gets a plain WAV container, so it has to learn the width and rate from the "fmt
    // " chunk.
    Container container = c.container.kind == Container::Kind::Wav ? Container::wav() : c.container;
    Decoded d = decode_whole(container, file);
    ASSERT_TRUE(d.pushed && d.finished);
    EXPECT_EQ(d.out, c.out);
}

// The WAV cases carry the format their "fmt " chunk states.
INSTANTIATE_TEST_SUITE_P(
    Widths, SampleGolden,
    ::testing::Values(
        SampleCase{"Wav16", {Container::Kind::Wav, {44100, true, 16}}, {0x34, 0x12, 0xcd, 0xab},
                   {0, 0, 0x34, 0x12, 0, 0, 0xcd, 0xab}},
        SampleCase{"Wav24", {Container::Kind::Wav, {44100, true, 24}}, {0x56, 0x34, 0x12, 0xef, 0xcd, 0xab},
                   {0, 0x56, 0x34, 0x12, 0, 0xef, 0xcd, 0xab}},
        SampleCase{"Wav32", {Container::Kind::Wav, {44100, true, 32}}, {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4},
                   {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4}},
        SampleCase{"Raw16", Container::raw({44100, true, 16}), {0x80, 0x01, 0x12, 0x34},
                   {0, 0, 0x01, 0x80, 0, 0, 0x34, 0x12}},
        SampleCase{"Raw24", Container::raw({44100, true, 24}), {0x12, 0x34, 0x56, 0xab, 0xcd, 0xef},
                   {0, 0x56, 0x34, 0x12, 0, 0xef, 0xcd, 0xab}},
        SampleCase{"Raw32", Container::raw({44100, true, 32}), {0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4},
                   {0x78, 0x56, 0x34, 0x12, 4, 3, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every container fed whole, one byte at a time and in random cuts

struct StreamCase {
    const char* name;
    Container container;
    Bytes file;
    Bytes out;
    // The length in it counts stereo frames for PCM and byte pairs for DSD.
    Info info;
};

StreamCase wav_case(const char* name, Format format, std::vector<Chunk> before_data = {}) {
    // 301 stereo frames, with the width as seed so that the three widths get different samples.
    auto samples = random_samples(2 * 301, format.bits);
    fixture::WavFmt fmt;
    fmt.rate = format.rate;
    fmt.bits = format.bits;
    // The format goes first and the audio last, so the chunks passed in lie between them and have
    // to be skipped.
    before_data.insert(before_data.begin(), fixture::wav_fmt(fmt));
    before_data.push_back({"data", fixture::stored_samples(samples, format.bits, false), std::nullopt});
    return {name, Container::wav(), fixture::riff(before_data), fixture::normalised_samples(samples, format.bits),
            Info{301, format}};
}

StreamCase raw_case(const char* name, Format format) {
    auto samples = random_samples(2 * 257, format.bits + 1);
    // Raw samples are stored big-endian, and with no header to state a length the expected one
    // stays unknown.
    return {name, Container::raw(format), fixture::stored_samples(samples, format.bits, true),
            fixture::normalised_samples(samples, format.bits), Info{std::nullopt, format}};
}

StreamCase dsf_case(const char* name, std::uint32_t bits_per_sample, std::uint32_t block_size) {
    // 1000 bytes per channel don't fill whole blocks: 64-byte blocks need 16, the last holding 40
    // bytes and 24 of padding, and a 4096-byte block holds them all with 3096 to spare.
    Bytes pairs = fixture::noise(2 * 1000, bits_per_sample);
    fixture::DsfHeader header;
    header.bits_per_sample = bits_per_sample;
    header.block_size = block_size;
    header.rate = 5644800;
    // The expected output is the input pairs for both bit orders, because the builder reverses the
    // bits when it stores them least significant first. The 50 metadata bytes must not reach the
    // output.
    return {name, Container::dsf(), fixture::dsf(pairs, header, fixture::noise(50, 9)), pairs,
            Info{1000, {5644800, false, 0}}};
}

StreamCase dff_case() {
    Bytes pairs = fixture::noise(2 * 999, 3);
    return {"Dff", Container::dff(), fixture::dff(pairs), pairs, Info{999, {2822400, false, 0}}};
}

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases{
        wav_case("Wav16", {44100, true, 16}),
        wav_case("Wav24", {96000, true, 24}, {{"LIST", fixture::noise(13, 1), std::nullopt}, {"fact", {4, 0, 0, 0}, std::nullopt}}),
        wav_case("Wav32", {192000, true, 32}),
        raw_case("Raw16", {44100, true, 16}),
        raw_case("Raw24", {88200, true, 24}),
        raw_case("Raw32", {768000, true, 32}),
        dsf_case("DsfLsbFirst", 1, 64),
        dsf_case("DsfMsbFirst", 8, 4096),
        dff_case(),
    };
    // Extensible "fmt " whose sub-format is integer PCM.
    StreamCase extensible = wav_case("Wav24Extensible", {48000, true, 24});
    // The name and Info of the plain case are kept, so the frame count, rate and width here have
    // to match it: 301 frames at 48000 and 24 bits.
    auto samples = random_samples(2 * 301, 24);
    fixture::WavFmt fmt{.tag = 1, .channels = 2, .rate = 48000, .bits = 24, .block_align = {}, .extensible = true};
    extensible.file = fixture::riff({fixture::wav_fmt(fmt), {"data", fixture::stored_samples(samples, 24, false), {}}});
    extensible.out = fixture::normalised_samples(samples, 24);
    cases.push_back(extensible);
    return cases;
}

class Feeding : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Feeding, WholeBytewiseAndCutGiveTheSameOutput) {
    const StreamCase& c = GetParam();
    // Checked first, with the error text on failure, as the simplest way of feeding to diagnose.
    Decoded whole = decode_whole(c.container, c.file);
    ASSERT_TRUE(whole.pushed) << text(whole.pushed.error());
    ASSERT_TRUE(whole.finished) << text(whole.finished.error());
    EXPECT_EQ(whole.out, c.out);
    EXPECT_EQ(whole.info, c.info);

    // One byte at a time puts a cut at each place inside headers, frames and blocks.
    Decoded bytewise = decode(c.container, c.file, [] { return 1; });
    ASSERT_TRUE(bytewise.pushed && bytewise.finished);
    EXPECT_EQ(bytewise.out, c.out);
    EXPECT_EQ(bytewise.info, c.info);

    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(2024);
    for (int round = 0; round < 20; ++round) {
        // Odd rounds cut into pieces of at most 16 bytes, even ones into pieces of up to about a
        // third of the file.
        std::size_t largest = round % 2 ? 16 : c.file.size() / 3 + 1;
        // The remainder runs from 0 to largest, so empty pushes turn up as well and must change
        // nothing.
        Decoded cut = decode(c.container, c.file, [&] { return random() % (largest + 1); });
        ASSERT_TRUE(cut.pushed && cut.finished) << "round " << round;
        EXPECT_EQ(cut.out, c.out) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Feeding, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every length around the vector loops' steps comes out the same as byte by byte.
TEST(Lengths, PcmOfAnyFrameCount) {
    for (unsigned bits : {16u, 24u, 32u}) {
        for (bool big_endian : {false, true}) {
            // With 0 frames the WAV data size is 0, which means an unknown length; no bytes
            // follow, so the output is still empty.
            for (std::size_t frames = 0; frames < 40; ++frames) {
                // Two samples more than needed, since random_samples writes to the first two even
                // for 0 frames; the next line cuts them off.
                auto samples = random_samples(2 * frames + 2, static_cast<std::uint32_t>(frames));
                samples.resize(2 * frames);
                Format format{44100, true, static_cast<std::uint8_t>(bits)};
                Bytes stored = fixture::stored_samples(samples, bits, big_endian);
                Bytes file = big_endian ? stored : fixture::wav(format, stored);
                Decoded d = decode_whole(big_endian ? Container::raw(format) : Container::wav(), file);
                ASSERT_TRUE(d.pushed && d.finished);
                EXPECT_EQ(d.out, fixture::normalised_samples(samples, bits))
                    << bits << " bits, " << (big_endian ? "raw" : "WAV") << ", " << frames << " frames";
            }
        }
    }
}

TEST(Lengths, DsfOfAnyBlockSize) {
    for (std::uint32_t bits : {1u, 8u}) {
        // Sizes at and on either side of 16, 32 and 48, along with 1 and 100. The 130 bytes per
        // channel leave a partial last block in most of them: at 47 there are three blocks and the
        // last holds 36.
        for (std::uint32_t block : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 100u}) {
            Bytes pairs = fixture::noise(2 * 130, block);
            fixture::DsfHeader header;
            header.bits_per_sample = bits;
            header.block_size = block;
            Decoded d = decode_whole(Container::dsf(), fixture::dsf(pairs, header));
            ASSERT_TRUE(d.pushed && d.finished);
            EXPECT_EQ(d.out, pairs) << "bits per sample " << bits << ", block size " << block;
        }
    }
}

// ---- WAV

Bytes wav_header_and_fmt(Format format = {44100, true, 16}) {
    // An empty form states a size of 4 and keeps it when chunks are appended, so these tests count
    // on the decoder reading on past that size.
    Bytes file = fixture::riff({});
    fixture::WavFmt fmt;
    fmt.rate = format.rate;
    fmt.bits = format.bits;
    Bytes chunk = fixture::riff_chunks({fixture::wav_fmt(fmt)});
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

void append(Bytes& to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

TEST(Wav, InfoIsKnownOnceTheDataChunkBegins) {
    Decoder decoder(Container::wav());
    Bytes out;
    ASSERT_TRUE(decoder.push(wav_header_and_fmt({96000, true, 24}), out));
    // The format has been read by now, but the length comes with the "data" header.
    EXPECT_EQ(decoder.info(), std::nullopt);
    ASSERT_TRUE(decoder.push(Bytes{'d', 'a', 't', 'a', 13, 0, 0, 0}, out));
    EXPECT_EQ(decoder.info(), (Info{2, {96000, true, 24}}));  // 13 / 6, rounded down
}

TEST(Wav, DataOfSizeZeroOrAtLeast0xFFFFFF00HasUnknownLength) {
    // Zero and the two ends of the range from 0xFFFFFF00 up, as written by programs that don't
    // know the length in advance.
    for (std::uint64_t size : {0x0ull, 0xFFFFFF00ull, 0xFFFFFFFFull}) {
        Bytes audio = fixture::noise(40, 5);
        Bytes file = wav_header_and_fmt();
        append(file, fixture::riff_chunks({{"data", audio, size}}));
        Decoded d = decode_whole(Container::wav(), file);
        ASSERT_TRUE(d.pushed && d.finished) << size;
        EXPECT_EQ(d.info, (Info{std::nullopt, {44100, true, 16}}));
        // 40 stored bytes are 10 frames of 4 bytes, and a decoded frame takes 8.
        EXPECT_EQ(d.out.size(), 80u) << size;  // every byte after the chunk header is audio
    }
}

TEST(Wav, BytesAfterACompleteDataChunkAreIgnored) {
    Bytes file = wav_header_and_fmt();
    // Five bytes are one 4-byte frame and one byte over; a pad byte and another chunk follow.
    append(file, fixture::riff_chunks({{"data", {1, 2, 3, 4, 5}, std::nullopt}, {"LIST", {1, 2, 3}, std::nullopt}}));
    Decoded d = decode_whole(Container::wav(), file);
    ASSERT_TRUE(d.pushed && d.finished);
    EXPECT_EQ(d.out, (Bytes{0, 0, 1, 2, 0, 0, 3, 4}));  // the incomplete frame is dropped
    EXPECT_EQ(d.info, (Info{1, {44100, true, 16}}));
}

// A chunk of size 0xFFFFFFFF pads to 2^32 bytes: its padded size must not wrap to 0,
// or the chunk's own body would be read as the next chunk headers.
TEST(Wav, ChunkOfSize0xFFFFFFFFIsSkippedWhole) {
    Decoder decoder(Container::wav());
    Bytes out;
    Bytes start = wav_header_and_fmt();
    // Only the chunk header goes in here; the body follows in pieces, so that 4 GiB never has to
    // be held at once.
    append(start, Bytes{'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(decoder.push(start, out));

    Bytes body(1 << 20, 0);
    // A believable "data" chunk at the very start of the skipped body, which would give output if
    // the skip had ended at once.
    const Bytes looks_like_data{'d', 'a', 't', 'a', 4, 0, 0, 0, 9, 9, 9, 9};
    std::copy(looks_like_data.begin(), looks_like_data.end(), body.begin());
    // 4096 pushes of 1 MiB make exactly 2^32 bytes: the stated 0xFFFFFFFF and the pad byte.
    for (std::uint64_t skipped = 0; skipped < (1ull << 32); skipped += body.size()) {
        ASSERT_TRUE(decoder.push(body, out));
        // Clears the imitation header after the first push; the rest of the body is zero anyway.
        std::fill(body.begin(), body.begin() + 12, 0);
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(decoder.info(), std::nullopt);

    // Output from this chunk shows that the skip ended on the right byte, neither early nor late.
    ASSERT_TRUE(decoder.push(Bytes{'d', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4}, out));
    EXPECT_EQ(out, (Bytes{0, 0, 1, 2, 0, 0, 3, 4}));
    EXPECT_TRUE(decoder.finish(out));
}

// ---- DSF

TEST(Dsf, EmitsTheStatedLengthAndIgnoresPaddingAndMetadata) {
    Bytes pairs = fixture::noise(2 * 5000, 11);
    fixture::DsfHeader header;
    header.block_size = 4096;
    Bytes file = fixture::dsf(pairs, header, fixture::noise(100, 12));
    // 5000 bytes per channel need two blocks of 4096, so each channel ends in 3192 bytes of
    // padding, with 100 bytes of metadata after that.
    ASSERT_EQ(file.size(), 92u + 2 * 2 * 4096 + 100);
    Decoded d = decode_whole(Container::dsf(), file);
    ASSERT_TRUE(d.pushed && d.finished);
    EXPECT_EQ(d.out, pairs);
    EXPECT_EQ(d.info, (Info{5000, {2822400, false, 0}}));
}

TEST(Dsf, LengthIsTheSmallerOfSampleCountAndDataSize) {
    Bytes pairs = fixture::noise(2 * 100, 1);
    fixture::DsfHeader header;
    header.block_size = 64;
    // 727 samples hold 90 whole bytes per channel; the 7 samples left over are dropped.
    header.samples = 8 * 90 + 7;
    EXPECT_EQ(decode_whole(Container::dsf(), fixture::dsf(pairs, header)).info->length, 90u);
    // Goes back to the derived count of 800 samples, so that the data size is now the smaller
    // limit.
    header.samples.reset();
    // 153 less the 12-byte chunk header leaves 141 bytes, which is 70 whole pairs.
    header.data_size = 12 + 2 * 70 + 1;
    Decoded d = decode_whole(Container::dsf(), fixture::dsf(pairs, header));
    EXPECT_EQ(d.info->length, 70u);
    EXPECT_EQ(d.out, Bytes(pairs.begin(), pairs.begin() + 140));
}

TEST(Dsf, LeastSignificantBitFirstBytesAreTurnedRound) {
    fixture::DsfHeader header;
    header.bits_per_sample = 8;  // stored as the builder is given them
    header.block_size = 1;
    Bytes file = fixture::dsf(Bytes{0x01, 0x03}, header);
    // Bits per sample is stored at 28 + 12 + 5 * 4 = 60. Changing it after the build leaves the
    // audio bytes as they were, so the builder's own reversal plays no part in the result.
    file[60] = 1;  // now the decoder reads them least significant bit first
    Decoded d = decode_whole(Container::dsf(), file);
    EXPECT_EQ(d.out, (Bytes{0x80, 0xC0}));
}

// A block pair cut at the end yields pairs for the part of the right block that
// arrived, but only once the whole left block is there.
TEST(Dsf, AnIncompleteLastBlockPairYieldsWhatArrived) {
    Bytes pairs = fixture::noise(2 * 100, 4);
    fixture::DsfHeader header;
    header.block_size = 32;
    Bytes file = fixture::dsf(pairs, header);  // 4 block pairs, the last one holding 4 bytes per channel
    // Three full pairs of 2 * 32 bytes follow the 92-byte header, so the last pair starts at 284.
    std::size_t last_pair = 92 + 3 * 64;
    // How many bytes of the last right block arrive; fewer than the 4 that hold audio, so the file
    // counts as cut short.
    for (std::size_t k : {0u, 1u, 3u}) {
        Decoded d = decode_whole(Container::dsf(), std::span(file).first(last_pair + 32 + k));
        EXPECT_EQ(d.finished, std::unexpected(DecodeError::ended_early()));
        // The full pairs give 96 byte pairs, and each right byte that arrived completes one more.
        EXPECT_EQ(d.out, Bytes(pairs.begin(), pairs.begin() + 2 * (96 + k))) << k;
    }
    // One byte short of the whole left block, so nothing of this last pair comes out.
    Decoded inside_left = decode_whole(Container::dsf(), std::span(file).first(last_pair + 31));
    EXPECT_EQ(inside_left.out, Bytes(pairs.begin(), pairs.begin() + 2 * 96));
    EXPECT_EQ(inside_left.finished, std::unexpected(DecodeError::ended_early()));
    // Only the padding of the last pair's right block missing: everything is there.
    Decoded padding_missing = decode_whole(Container::dsf(), std::span(file).first(last_pair + 32 + 4));
    EXPECT_EQ(padding_missing.out, pairs);
    EXPECT_TRUE(padding_missing.finished);
}

// ---- DFF

TEST(Dff, AnOddSizedAudioChunkEmitsWholePairs) {
    // 7 bytes make 3 pairs; the seventh has no partner and is dropped without an error.
    Bytes audio = fixture::noise(7, 2);
    Bytes file = fixture::frm8({fixture::dff_prop(), {"DSD ", audio, std::nullopt}});
    Decoded d = decode_whole(Container::dff(), file);
    ASSERT_TRUE(d.pushed && d.finished);
    EXPECT_EQ(d.out, Bytes(audio.begin(), audio.begin() + 6));
    EXPECT_EQ(d.info, (Info{3, {2822400, false, 0}}));
}

TEST(Dff, SkipsOtherChunksAndIgnoresWhatFollowsTheAudio) {
    Bytes audio = fixture::noise(8, 2);
    // The bodies of 3 bytes and 1 byte are odd, so skipping them has to take in the pad byte, or
    // the next header would be read one byte early.
    Bytes file = fixture::frm8({{"COMT", {1, 2, 3}, std::nullopt},
                                fixture::dff_prop({.rate = 11289600, .channels = 2, .compression = "DSD "}),
                                {"DIIN", {1}, std::nullopt},
                                {"DSD ", audio, std::nullopt},
                                {"ID3 ", {1, 2, 3, 4}, std::nullopt}});
    Decoded d = decode_whole(Container::dff(), file);
    ASSERT_TRUE(d.pushed && d.finished);
    EXPECT_EQ(d.out, audio);
    EXPECT_EQ(d.info, (Info{4, {11289600, false, 0}}));
}

TEST(Dff, TheLastPropertyOfAKindCounts) {
    Bytes rate_a{0, 0x2B, 0x11, 0x00};  // 2822400
    Bytes rate_b{0, 0x56, 0x22, 0x00};  // 5644800
    // The first channel count and compression would each be refused, so the file decodes only if
    // the later values replace them.
    Bytes file = fixture::frm8({fixture::dff_prop({{"FS  ", rate_a, {}}, {"CHNL", {0, 1}, {}}, {"CMPR", {'D', 'S', 'T', ' '}, {}},
                                                   {"FS  ", rate_b, {}}, {"CHNL", {0, 2}, {}}, {"CMPR", {'D', 'S', 'D', ' '}, {}}}),
                                {"DSD ", {1, 2}, std::nullopt}});
    Decoded d = decode_whole(Container::dff(), file);
    ASSERT_TRUE(d.pushed && d.finished) << text(d.pushed.error());
    EXPECT_EQ(d.info, (Info{1, {5644800, false, 0}}));
}

// ---- Raw

TEST(Raw, InfoIsKnownAfterTheFirstPush) {
    Decoder decoder(Container::raw({44100, true, 16}));
    Bytes out;
    EXPECT_EQ(decoder.info(), std::nullopt);
    // An empty push is enough, since a raw container brings its format with it.
    ASSERT_TRUE(decoder.push({}, out));
    EXPECT_EQ(decoder.info(), (Info{std::nullopt, {44100, true, 16}}));
    // Three bytes of a 4-byte frame.
    ASSERT_TRUE(decoder.push(Bytes{1, 2, 3}, out));
    EXPECT_TRUE(out.empty());  // an incomplete frame waits
    EXPECT_TRUE(decoder.finish(out));
    EXPECT_TRUE(out.empty());  // and is dropped at the end
}

// ---- The first error sticks

TEST(Decoder, TheFirstErrorSticks) {
    Bytes good = fixture::wav({44100, true, 16}, fixture::noise(64, 1));
    Bytes bad = good;
    // Low byte of the channel count: 12 bytes of form header, 8 of chunk header and 2 of format
    // tag come before it.
    bad[22] = 1;  // mono
    Decoder decoder(Container::wav());
    Bytes out;
    auto stereo = std::unexpected(DecodeError::unsupported("only stereo is supported"));
    EXPECT_EQ(decoder.push(bad, out), stereo);
    // A valid file pushed afterwards must not restart the decoder or replace its error.
    EXPECT_EQ(decoder.push(good, out), stereo);
    EXPECT_EQ(decoder.finish(out), stereo);
    EXPECT_TRUE(out.empty());
}

TEST(Decoder, AudioBeforeAnErrorStaysAndFinishErrorsStick) {
    Bytes file = fixture::wav({44100, true, 16}, fixture::noise(64, 1));
    file.resize(file.size() - 4);
    Decoder decoder(Container::wav());
    Bytes out;
    // The push itself succeeds although 4 bytes are lacking, since more could still arrive; only
    // finish can tell that the file ended.
    ASSERT_TRUE(decoder.push(file, out));
    // 60 of the 64 audio bytes arrived, and 16-bit samples double in size.
    EXPECT_EQ(out.size(), 2u * 60);
    EXPECT_EQ(decoder.finish(out), std::unexpected(DecodeError::ended_early()));
    // Four more bytes would have completed the chunk, but finish has already failed, so they are
    // refused and the output stays as it was.
    EXPECT_EQ(decoder.push(Bytes{1, 2, 3, 4}, out), std::unexpected(DecodeError::ended_early()));
    EXPECT_EQ(out.size(), 2u * 60);
}

}  // namespace
}  // namespace dsd_codec::decode
