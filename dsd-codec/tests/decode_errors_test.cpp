/*
 * Feeds damaged, cut-off and unsupported files to Decoder and checks which error comes first and
 * how it reads. The builders near the top start from default header fields and let a small
 * function change them, or patch and shorten finished bytes. The table error_cases joins such a
 * file with the container the decoder is told to expect, the error and its full text. A single
 * parameterised test then runs each row twice, once in one push and once byte by byte.
 */
#include <gtest/gtest.h>

#include <functional>

#include "dsd_codec/decode.hpp"
#include "dsd_codec/testing/containers.hpp"
#include "printers.hpp"

namespace dsd_codec::decode {
namespace {

using dsd_codec::testing::Bytes;
using dsd_codec::testing::Chunk;
namespace fixture = dsd_codec::testing;

// Each case: a small valid file, changed in one place.
struct ErrorCase {
    const char* name;
    // What the decoder is told to expect, whatever the file itself says: the "RIFX" file is still
    // decoded as WAV.
    Container container;
    // A function, so the bytes are built when the test runs and not while the table is being
    // initialised.
    std::function<Bytes()> file;
    DecodeError error;
    // Written out in full, prefix included, so that a change of wording fails even when the error
    // value still compares equal.
    const char* text;
};

// Enough for 16 stereo frames of 16-bit WAV or 32 DSD byte pairs.
const Bytes some_audio = fixture::noise(64, 1);

template <typename Change>
fixture::WavFmt changed_fmt(Change change) {
    // The change gets the defaults by reference, so a case names just the fields in which it
    // differs.
    fixture::WavFmt fmt;
    change(fmt);
    return fmt;
}

template <typename Change>
Bytes wav_with(Change change) {
    // Frame size and byte rate are derived from the changed fields unless block_align is set.
    // WavPadded24 sets 8 where 24-bit stereo would give 6, which is what makes its samples padded.
    return fixture::riff({fixture::wav_fmt(changed_fmt(change)), {"data", some_audio, std::nullopt}});
}

Bytes wav_with_fmt_body(Bytes body) {
    // Takes the chunk body as it is, for lengths that wav_fmt can't produce, such as 0, 3 or 4097
    // bytes.
    return fixture::riff({{"fmt ", std::move(body), std::nullopt}, {"data", some_audio, std::nullopt}});
}

Bytes changed(Bytes file, std::size_t at, std::string_view bytes) {
    // Overwrites in place and keeps the length, so the new bytes must fit inside the file. The
    // form type is at 8 in WAV, after a 4-byte identifier and a 4-byte size, and at 12 in DFF,
    // where the size takes 8 bytes.
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

Bytes wav() { return fixture::wav({44100, true, 16}, some_audio); }
template <typename Change>
Bytes dsf(Change change) {
    fixture::DsfHeader header;
    change(header);
    // The builder divides by the block size to place audio, so a size of 0 has to come with no
    // audio. Sizes above 65536 go the same way: the decoder must refuse them from the header,
    // before any audio matters.
    if (header.block_size > 0 && header.block_size <= 65536) return fixture::dsf(some_audio, header);
    return fixture::dsf({}, header);
}
Bytes dsf() {
    return dsf([](auto&) {});
}
template <typename Change>
Bytes dff(Change change) {
    // Setting a field to nullopt removes its sub-chunk, which is how the cases without a rate,
    // channels or compression are made.
    fixture::DffProps props;
    change(props);
    return fixture::dff(some_audio, props);
}
Bytes dff() {
    return dff([](auto&) {});
}
// Builds PROP from sub-chunks given by hand, for short bodies, false sizes and other form types
// that DffProps can't express.
Bytes dff_props(std::vector<Chunk> sub_chunks, std::string form = "SND ") {
    return fixture::frm8({fixture::dff_prop(sub_chunks, form), {"DSD ", some_audio, std::nullopt}});
}

Bytes cut(Bytes file, std::size_t remove) {
    // Must not remove more than the file holds, or the unsigned size wraps. Taking dsf().size() -
    // 91 leaves 91 bytes, one short of the 92-byte DSF header. With 16-byte blocks, taking 16 + 1
    // removes the last right block and one byte of the left block before it.
    file.resize(file.size() - remove);
    return file;
}

// Big-endian 0x002B1100, which is 2822400.
const Bytes dsd64_rate{0, 0x2B, 0x11, 0x00};
// Just the 2-byte channel count, without the channel identifiers that normally follow it.
const Bytes stereo{0, 2};
// Just the compression type, without the name that normally follows it.
const Bytes dsd_id{'D', 'S', 'D', ' '};

// These short names are used while error_cases is initialised, so they have to stay above it.
const auto wrong_type = DecodeError::wrong_type();
const auto ended_early = DecodeError::ended_early();
// Names for the functions themselves: the table calls them with the detail that follows
// "unsupported audio: " or "damaged file: " in the text.
constexpr auto unsupported = DecodeError::unsupported;
constexpr auto damaged = DecodeError::damaged;

// A size given after an empty body describes bytes that aren't there. 0xFFFFFFFF wraps in 32 bits
// once padded to an even size, 0xFFFFFFFFFFFFFFFF does so in 64 bits, and 0xFFFFFFFFFFFFFFF0 is
// even already but wraps when the offset inside PROP is added. The DSF cases that end in "no
// audio" get there in three ways: a block size of 0, 7 samples where one byte needs 8, and a data
// size of 5, less than the 12-byte chunk header it includes.
const ErrorCase error_cases[] = {
    // WAV
    {"WavNotRiff", Container::wav(), [] { return changed(wav(), 0, "RIFX"); }, wrong_type,
     "the data isn't the expected file type"},
    {"WavNotWave", Container::wav(), [] { return changed(wav(), 8, "AVI "); }, wrong_type,
     "the data isn't the expected file type"},
    {"WavFmtTooLarge", Container::wav(), [] { return wav_with_fmt_body(Bytes(4097, 0)); }, damaged("chunk size"),
     "damaged file: chunk size"},
    {"WavFmtSizeWraps", Container::wav(),
     [] { return fixture::riff({{"fmt ", {}, 0xFFFFFFFF}}); }, damaged("chunk size"), "damaged file: chunk size"},
    {"WavDataFirst", Container::wav(),
     [] { return fixture::riff({{"data", some_audio, {}}, fixture::wav_fmt()}); },
     damaged("audio before its description"), "damaged file: audio before its description"},
    {"WavFmtEmpty", Container::wav(), [] { return wav_with_fmt_body({}); }, damaged("header"), "damaged file: header"},
    {"WavFmtNoChannels", Container::wav(), [] { return wav_with_fmt_body({1, 0, 2}); }, damaged("header"),
     "damaged file: header"},
    {"WavFmtShort", Container::wav(), [] { return wav_with_fmt_body({1, 0, 2, 0, 0x44, 0xAC, 0, 0}); },
     damaged("header"), "damaged file: header"},
    {"WavExtensibleShort", Container::wav(),
     [] {
         Bytes body = fixture::wav_fmt(changed_fmt([](auto& f) { f.extensible = true; })).body;
         // The plain fields take 16 bytes, then come the extension size, valid bits and channel
         // mask with 2 + 2 + 4. Cutting at 24 therefore removes exactly the sub-format.
         body.resize(24);
         return wav_with_fmt_body(body);
     },
     damaged("header"), "damaged file: header"},
    {"WavFloat", Container::wav(), [] { return wav_with([](auto& f) { f.tag = 3; f.bits = 32; }); },
     unsupported("only integer PCM is supported in WAV"), "unsupported audio: only integer PCM is supported in WAV"},
    {"WavExtensibleFloat", Container::wav(), [] { return wav_with([](auto& f) { f.tag = 3; f.bits = 32; f.extensible = true; }); },
     unsupported("only integer PCM is supported in WAV"), "unsupported audio: only integer PCM is supported in WAV"},
    {"WavMono", Container::wav(), [] { return wav_with([](auto& f) { f.channels = 1; }); }, unsupported("only stereo is supported"),
     "unsupported audio: only stereo is supported"},
    {"WavPadded24", Container::wav(), [] { return wav_with([](auto& f) { f.bits = 24; f.block_align = 8; }); },
     unsupported("padded samples"), "unsupported audio: padded samples"},
    {"Wav8Bit", Container::wav(), [] { return wav_with([](auto& f) { f.bits = 8; f.block_align = 2; }); }, unsupported("bit depth"),
     "unsupported audio: bit depth"},
    {"Wav32000", Container::wav(), [] { return wav_with([](auto& f) { f.rate = 32000; }); }, unsupported("sample rate"),
     "unsupported audio: sample rate"},
    {"WavCutInAudio", Container::wav(), [] { return cut(wav(), 1); }, ended_early, "the file ended early"},
    {"WavCutInHeader", Container::wav(), [] { return Bytes{'R', 'I', 'F', 'F', 0, 0}; }, ended_early,
     "the file ended early"},
    {"WavCutInSkippedChunk", Container::wav(),
     [] { return cut(fixture::riff({fixture::wav_fmt(), {"LIST", Bytes(9, 0), {}}}), 2); }, ended_early,
     "the file ended early"},
    {"WavNoData", Container::wav(), [] { return fixture::riff({fixture::wav_fmt()}); }, ended_early,
     "the file ended early"},

    // DSF
    {"DsfNotDsd", Container::dsf(), [] { return dsf([](auto& f) { f.id = "DSX "; }); }, wrong_type,
     "the data isn't the expected file type"},
    {"DsfNoFmt", Container::dsf(), [] { return dsf([](auto& f) { f.fmt_id = "fmz "; }); }, damaged("DSF chunks"),
     "damaged file: DSF chunks"},
    {"DsfNoData", Container::dsf(), [] { return dsf([](auto& f) { f.data_id = "date"; }); }, damaged("DSF chunks"),
     "damaged file: DSF chunks"},
    {"DsfCompressed", Container::dsf(), [] { return dsf([](auto& f) { f.format_id = 1; }); }, unsupported("compressed DSF"),
     "unsupported audio: compressed DSF"},
    {"DsfMono", Container::dsf(), [] { return dsf([](auto& f) { f.channels = 1; }); }, unsupported("only stereo is supported"),
     "unsupported audio: only stereo is supported"},
    {"DsfRate", Container::dsf(), [] { return dsf([](auto& f) { f.rate = 2822401; }); }, unsupported("DSD rate"),
     "unsupported audio: DSD rate"},
    {"DsfBits4", Container::dsf(), [] { return dsf([](auto& f) { f.bits_per_sample = 4; }); }, damaged("bits per sample"),
     "damaged file: bits per sample"},
    {"DsfBlockTooLarge", Container::dsf(), [] { return dsf([](auto& f) { f.block_size = 65537; }); }, unsupported("block size"),
     "unsupported audio: block size"},
    {"DsfBlockZero", Container::dsf(), [] { return dsf([](auto& f) { f.block_size = 0; }); }, damaged("no audio"),
     "damaged file: no audio"},
    {"DsfNoSamples", Container::dsf(), [] { return dsf([](auto& f) { f.samples = 7; }); }, damaged("no audio"),
     "damaged file: no audio"},
    {"DsfDataTooSmall", Container::dsf(), [] { return dsf([](auto& f) { f.data_size = 5; }); }, damaged("no audio"),
     "damaged file: no audio"},
    {"DsfCutInHeader", Container::dsf(), [] { return cut(dsf(), dsf().size() - 91); }, ended_early,
     "the file ended early"},
    {"DsfCutInAudio", Container::dsf(), [] { return cut(dsf([](auto& f) { f.block_size = 16; }), 16 + 1); }, ended_early,
     "the file ended early"},

    // DFF
    {"DffNotForm", Container::dff(), [] { return changed(dff(), 0, "FORM"); }, wrong_type,
     "the data isn't the expected file type"},
    {"DffNotDsd", Container::dff(), [] { return changed(dff(), 12, "DSX "); }, wrong_type,
     "the data isn't the expected file type"},
    {"DffPropTooLarge", Container::dff(), [] { return fixture::frm8({{"PROP", {}, 0x100001}}); },
     damaged("chunk size"), "damaged file: chunk size"},
    {"DffChunkSizeOverflows", Container::dff(),
     [] { return fixture::frm8({{"COMT", {}, 0xFFFFFFFFFFFFFFFF}}); }, damaged("chunk size"),
     "damaged file: chunk size"},
    {"DffSubChunkSizeOverflows", Container::dff(),
     [] { return dff_props({{"FS  ", dsd64_rate, {}}, {"XXXX", {}, 0xFFFFFFFFFFFFFFFF}}); }, damaged("chunk size"),
     "damaged file: chunk size"},
    {"DffSubChunkSizeOverflowsOffset", Container::dff(),
     [] { return dff_props({{"FS  ", dsd64_rate, {}}, {"XXXX", {}, 0xFFFFFFFFFFFFFFF0}}); }, damaged("chunk size"),
     "damaged file: chunk size"},
    {"DffAudioFirst", Container::dff(),
     [] { return fixture::frm8({{"DSD ", some_audio, {}}, fixture::dff_prop()}); },
     damaged("audio before its description"), "damaged file: audio before its description"},
    {"DffDst", Container::dff(), [] { return dff([](auto& f) { f.compression = "DST "; }); }, unsupported("DST compression"),
     "unsupported audio: DST compression"},
    {"DffNoCompression", Container::dff(), [] { return dff([](auto& f) { f.compression = std::nullopt; }); },
     unsupported("DST compression"), "unsupported audio: DST compression"},
    {"DffDstChunk", Container::dff(),
     [] { return fixture::frm8({fixture::dff_prop(), {"DST ", some_audio, {}}}); }, unsupported("DST compression"),
     "unsupported audio: DST compression"},
    {"DffSixChannels", Container::dff(), [] { return dff([](auto& f) { f.channels = 6; }); }, unsupported("only stereo is supported"),
     "unsupported audio: only stereo is supported"},
    {"DffNoChannels", Container::dff(), [] { return dff([](auto& f) { f.channels = std::nullopt; }); },
     unsupported("only stereo is supported"), "unsupported audio: only stereo is supported"},
    {"DffNoRate", Container::dff(), [] { return dff([](auto& f) { f.rate = std::nullopt; }); }, damaged("no sample rate"),
     "damaged file: no sample rate"},
    {"DffRate", Container::dff(), [] { return dff([](auto& f) { f.rate = 44100; }); }, unsupported("DSD rate"),
     "unsupported audio: DSD rate"},
    {"DffPropEmpty", Container::dff(), [] { return fixture::frm8({{"PROP", {'S', 'N'}, {}}}); }, damaged("header"),
     "damaged file: header"},
    {"DffRateShort", Container::dff(), [] { return dff_props({{"FS  ", {0, 0x2B}, {}}}); }, damaged("header"),
     "damaged file: header"},
    {"DffChannelsShort", Container::dff(), [] { return dff_props({{"CHNL", {2}, {}}}); }, damaged("header"),
     "damaged file: header"},
    {"DffCompressionShort", Container::dff(), [] { return dff_props({{"CMPR", {'D', 'S'}, {}}}); },
     damaged("header"), "damaged file: header"},
    {"DffPropNotSound", Container::dff(),
     [] { return dff_props({{"FS  ", dsd64_rate, {}}, {"CHNL", stereo, {}}, {"CMPR", dsd_id, {}}}, "SNX "); },
     damaged("properties"), "damaged file: properties"},
    {"DffCutInAudio", Container::dff(), [] { return cut(dff(), 1); }, ended_early, "the file ended early"},
    {"DffNoAudio", Container::dff(), [] { return fixture::frm8({fixture::dff_prop()}); }, ended_early,
     "the file ended early"},

    // Raw
    {"RawDsd", Container::raw({2822400, false, 0}), [] { return Bytes{}; }, unsupported("raw DSD"),
     "unsupported audio: raw DSD"},
    {"Raw8Bit", Container::raw({44100, true, 8}), [] { return Bytes{1, 2}; }, unsupported("bit depth"),
     "unsupported audio: bit depth"},
    {"RawRate", Container::raw({32000, true, 16}), [] { return Bytes{1, 2, 3, 4}; }, unsupported("sample rate"),
     "unsupported audio: sample rate"},
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Whole and one byte at a time, the first failure is the same, with its exact text.
TEST_P(Errors, GiveTheirKindAndText) {
    const ErrorCase& c = GetParam();
    Bytes file = c.file();
    // Byte by byte, each header field is split across pushes, so a check made too early or too
    // late would show as a different first error.
    for (bool bytewise : {false, true}) {
        // A new decoder for each way of feeding, because an error sticks to the decoder that met
        // it.
        Decoder decoder(c.container);
        Bytes out;
        Result result;
        // An empty file takes the other branch, so that push is still called once. The RawDsd case
        // has no bytes at all and relies on this.
        if (bytewise && !file.empty()) {
            // Stops at the first failed push, which leaves that error in result.
            for (std::size_t i = 0; i < file.size() && result; ++i) result = decoder.push(std::span(file).subspan(i, 1), out);
        } else {
            result = decoder.push(file, out);
        }
        // Asked only when the pushes went well: a file that merely stops too soon shows its error
        // here.
        if (result) result = decoder.finish(out);
        // Ends the test here if decoding succeeded, since there would be no error to read below.
        ASSERT_FALSE(result) << (bytewise ? "bytewise" : "whole");
        EXPECT_EQ(result.error(), c.error) << (bytewise ? "bytewise" : "whole");
        EXPECT_EQ(text(result.error()), c.text);
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(MutatedFixtures, Errors, ::testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dsd_codec::decode
