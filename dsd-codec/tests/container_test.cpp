/*
 * Checks how Container::from_mime turns a MIME text into a container. A table pairs each text with
 * the container it must give, or with nullopt where it must be refused, and one parameterised test
 * compares them.
 */
#include <gtest/gtest.h>

#include "dsd_codec/decode.hpp"

namespace dsd_codec::decode {
namespace {

struct MimeCase {
    const char* text;
    std::optional<Container> container;
};

class FromMime : public ::testing::TestWithParam<MimeCase> {};

TEST_P(FromMime, NamesTheContainer) {
    // The text is printed in quotes so that an empty or space-padded one can be seen in a failure.
    EXPECT_EQ(Container::from_mime(GetParam().text), GetParam().container) << '"' << GetParam().text << '"';
}

constexpr Container raw(std::uint32_t rate, std::uint8_t bits) { return Container::raw(Format{rate, true, bits}); }

// Letter case and spaces around the parts don't matter. The last rate counts, so
// "rate=x;rate=48000" passes while "rate=48000;rate=x" fails, but one unreadable channel count
// fails even when a good one follows. Channels may be left out; a rate may not. Numbers may carry
// one plus sign and must fit their type: width 255 passes and 256 fails, and the rate 4294967296
// is one more than 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Texts, FromMime,
    ::testing::Values(
        MimeCase{"audio/dsf", Container::dsf()}, MimeCase{"audio/x-dsf", Container::dsf()},
        MimeCase{"audio/dff", Container::dff()}, MimeCase{"AUDIO/X-DFF", Container::dff()},
        MimeCase{"audio/wav", Container::wav()}, MimeCase{"audio/wave", Container::wav()},
        MimeCase{"audio/x-wav", Container::wav()}, MimeCase{"audio/wav; codecs=1", Container::wav()},
        MimeCase{"  audio/wav  ", Container::wav()}, MimeCase{"audio/x-wave", std::nullopt},
        MimeCase{"audio/vnd.wave", std::nullopt}, MimeCase{"audio/flac", std::nullopt},
        MimeCase{"", std::nullopt}, MimeCase{";", std::nullopt},
        MimeCase{"audio/L16;rate=44100", raw(44100, 16)},
        MimeCase{" Audio/L24 ; Rate = 96000 ; channels = 2", raw(96000, 24)},
        MimeCase{"audio/L16;rate=+44100", raw(44100, 16)},
        MimeCase{"audio/L+016;rate=44100", raw(44100, 16)},
        MimeCase{"audio/L0;rate=44100", raw(44100, 0)},
        MimeCase{"audio/L255;rate=44100", raw(44100, 255)},
        // The width is checked when decoding begins.
        MimeCase{"audio/L8;rate=44100", raw(44100, 8)},
        MimeCase{"audio/L16;rate=1;rate=48000", raw(48000, 16)},
        MimeCase{"audio/L16;rate=x;rate=48000", raw(48000, 16)},
        MimeCase{"audio/L16;foo;rate=44100;bar=baz", raw(44100, 16)},
        MimeCase{"audio/L16;channels=1;channels=2;rate=44100", raw(44100, 16)},
        MimeCase{"audio/L16", std::nullopt}, MimeCase{"audio/L16;", std::nullopt},
        MimeCase{"audio/L16;channels=2", std::nullopt},
        MimeCase{"audio/L16;rate=44100;channels=1", std::nullopt},
        MimeCase{"audio/L16;rate=44100;channels=x;channels=2", std::nullopt},
        MimeCase{"audio/L16;rate=44100;channels=99999999999", std::nullopt},
        MimeCase{"audio/L16;rate=48000;rate=x", std::nullopt},
        MimeCase{"audio/L16;rate=4294967296", std::nullopt},
        MimeCase{"audio/L16;rate=-44100", std::nullopt}, MimeCase{"audio/L16;rate=++44100", std::nullopt},
        MimeCase{"audio/L16;rate=", std::nullopt}, MimeCase{"audio/L16;rate=44 100", std::nullopt},
        MimeCase{"audio/L-16;rate=44100", std::nullopt}, MimeCase{"audio/L256;rate=44100", std::nullopt},
        MimeCase{"audio/L;rate=44100", std::nullopt}, MimeCase{"audio/L16x;rate=44100", std::nullopt},
        MimeCase{"audio/L+;rate=44100", std::nullopt}));

}  // namespace
}  // namespace dsd_codec::decode
