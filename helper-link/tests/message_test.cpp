/*
 * Pins down the byte format of requests and replies in both directions. Tables pair a value with
 * its exact bytes; each pair is encoded and compared, then decoded and compared, so the two
 * directions can't drift together unnoticed. Further tables hold messages that decode must refuse,
 * with the largest accepted sizes beside them. The last tests feed the encoder bad names and
 * oversized lists and pass its output to decode, which has to accept it.
 */
#include "helper_link/message.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace helper_link::message {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a request by hand, without the encoder under test: five words of four bytes, 20 in all.
// Arguments left out become 0, which is what decode demands of words that a request doesn't use.
Bytes words(std::uint32_t version, std::uint32_t code, std::uint32_t a = 0, std::uint32_t b = 0,
            std::uint32_t c = 0) {
    Bytes out;
    for (std::uint32_t word : {version, code, a, b, c}) {
        // Shifting by 0, 8, 16 and 24 puts the low byte first whatever the byte order of the
        // machine.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return out;
}

// A float travels as its bit pattern in a word: -20.5f is 0xC1A40000.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

Bytes encoded(const Request& request) {
    Bytes out;
    request.encode(out);
    return out;
}

Bytes encoded(const Reply& reply) {
    Bytes out;
    reply.encode(out);
    return out;
}

// The left side is taken by value, so a chain of additions grows a copy and leaves the named
// operands as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Request, StartIsTwentyLittleEndianBytes) {
    // Version 3, code 2, interface 1, alternate 2, then 88200, which is 0x00015888 and so goes out
    // as 88 58 01 00.
    const Bytes expected{0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00};
    EXPECT_EQ(encoded(Request{Request::Start{1, 2, 88200}}), expected);
}

TEST(Request, EveryKindEncodesAndDecodes) {
    struct Case {
        Request request;
        Bytes bytes;
    };
    // The expected bytes are written as literal codes, so reordering the request kinds can't
    // change the format without failing here. 255 is the largest interface number that fits; 256
    // is refused further down.
    const Case cases[] = {
        {{Request::Dac{}}, words(3, 1)},
        {{Request::Start{255, 0, 1411200}}, words(3, 2, 255, 0, 1411200)},
        {{Request::Stop{}}, words(3, 3)},
        {{Request::Pause{}}, words(3, 4)},
        {{Request::Resume{}}, words(3, 5)},
        {{Request::FramesPlayed{}}, words(3, 6)},
        {{Request::Volume{}}, words(3, 7)},
        {{Request::SetVolumeDb{-20.5f}}, words(3, 8, bits(-20.5f))},
        {{Request::SetMute{true}}, words(3, 9, 1)},
        {{Request::SetMute{false}}, words(3, 9, 0)},
        {{Request::ReturnDac{}}, words(3, 10)},
        {{Request::Report{}}, words(3, 11)},
    };
    for (const Case& c : cases) {
        // The label takes the code to be the kind's position plus one; it only names the failing
        // case and has no part in the comparison.
        EXPECT_EQ(encoded(c.request), c.bytes) << "code " << c.request.kind.index() + 1;
        EXPECT_EQ(Request::decode(c.bytes), c.request) << "code " << c.request.kind.index() + 1;
    }
    // -20.5 has an exact float representation, so comparing with == is sound.
    const auto volume = Request::decode(words(3, 8, bits(-20.5f)));
    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(std::get<Request::SetVolumeDb>(volume->kind).db, -20.5f);
}

TEST(Request, DecodeRefusesEveryBrokenRule) {
    // Both start from a valid request, so the length is all that is wrong with them.
    Bytes short_by_one = words(3, 1);
    short_by_one.pop_back();
    Bytes long_by_one = words(3, 1);
    long_by_one.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Nearly every case is a valid request with one thing changed, so a failure points to the
    // missing check. Codes run from 1 to 11, hence 0 and 12, and an unused word that isn't 0 is
    // refused rather than ignored.
    const Case cases[] = {
        {"empty", {}},
        {"19 bytes", short_by_one},
        {"21 bytes", long_by_one},
        {"version 2", words(2, 1)},
        {"version 4", words(4, 1)},
        {"code 0", words(3, 0)},
        {"code 12", words(3, 12)},
        {"Stop with a = 1", words(3, 3, 1)},
        {"Dac with c = 1", words(3, 1, 0, 0, 1)},
        {"Report with b = 1", words(3, 11, 0, 1)},
        {"Start with interface 256", words(3, 2, 256, 0, 48000)},
        {"Start with alternate 256", words(3, 2, 1, 256, 48000)},
        {"SetVolumeDb infinite", words(3, 8, bits(std::numeric_limits<float>::infinity()))},
        {"SetVolumeDb -infinite", words(3, 8, bits(-std::numeric_limits<float>::infinity()))},
        {"SetVolumeDb NaN", words(3, 8, bits(std::numeric_limits<float>::quiet_NaN()))},
        {"SetVolumeDb with b = 1", words(3, 8, bits(-1.0f), 1)},
        {"SetMute with a = 2", words(3, 9, 2)},
        {"SetMute with c = 1", words(3, 9, 1, 0, 1)},
    };
    for (const Case& c : cases) EXPECT_FALSE(Request::decode(c.bytes).has_value()) << c.what;
}

// The descriptor travels as plain bytes and isn't parsed by decode: these two bytes survive the
// trip although no capabilities could be read from them.
const DacInfo sample_dac{0x1234, 0xABCD, 0x0100, "DAC", {0x09, 0x02}, {44100, 48000}};

TEST(Reply, EveryFormEncodesAndDecodes) {
    struct Case {
        const char* what;
        Reply reply;
        Bytes bytes;
    };
    // The first byte is the tag. A DAC follows as three 16-bit numbers, then name, descriptor and
    // rates, each behind a 16-bit count; the rates' count is in rates, not bytes, and 44100 goes
    // out as 44 AC 00 00. A volume has both its flags first and then only the floats that are
    // present. No DAC has tag 2, which keeps it apart from a DAC whose fields are all empty.
    const Case cases[] = {
        {"done", {Reply::Done{}}, {0x01}},
        {"no DAC", {Reply::Dac{}}, {0x02}},
        {"DAC",
         {Reply::Dac{sample_dac}},
         {0x03, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x01, 0x03, 0x00, 'D', 'A', 'C', 0x02, 0x00, 0x09, 0x02, 0x02, 0x00,
          0x44, 0xAC, 0x00, 0x00, 0x80, 0xBB, 0x00, 0x00}},
        {"DAC with nothing", {Reply::Dac{DacInfo{}}}, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"frames played",
         {Reply::FramesPlayed{0x0102030405060708}},
         {0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"volume without anything", {Reply::Volume{}}, {0x05, 0x00, 0x00}},
        {"volume with current", {Reply::Volume{-20.5f, {}}}, {0x05, 0x01, 0x00, 0x00, 0x00, 0xA4, 0xC1}},
        {"volume with range",
         {Reply::Volume{{}, VolumeRange{-127.0f, 0.0f}}},
         {0x05, 0x00, 0x01, 0x00, 0x00, 0xFE, 0xC2, 0x00, 0x00, 0x00, 0x00}},
        {"volume with both",
         {Reply::Volume{-0.0f, VolumeRange{-127.0f, 6.0f}}},
         {0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFE, 0xC2, 0x00, 0x00, 0xC0, 0x40}},
        {"report with seconds",
         {Report{true, false, 42, 1, 2, 3, 64}},
         Bytes{0x06, 0x01, 0x00, 0x01, 42, 0, 0, 0} + Bytes{1, 0, 0, 0, 0, 0, 0, 0} + Bytes{2, 0, 0, 0, 0, 0, 0, 0} +
             Bytes{3, 0, 0, 0, 0, 0, 0, 0} + Bytes{64, 0, 0, 0, 0, 0, 0, 0}},
        {"report without seconds",
         {Report{false, true, {}, 0, 0, 0, 0x1122334455667788}},
         Bytes{0x06, 0x00, 0x01, 0x00, 0, 0, 0, 0} + Bytes(24, 0) +
             Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"in use", {Reply::Failed{{Failure::Kind::InUse, {}}}}, {0x07, 0x01}},
        {"not understood", {Reply::Failed{{Failure::Kind::NotUnderstood, {}}}}, {0x07, 0x02}},
        {"no DAC failure", {Reply::Failed{{Failure::Kind::NoDac, {}}}}, {0x07, 0x03}},
        {"unplugged", {Reply::Failed{{Failure::Kind::Unplugged, {}}}}, {0x07, 0x04}},
        {"asleep", {Reply::Failed{{Failure::Kind::Asleep, {}}}}, {0x07, 0x05}},
        {"text", {Reply::Failed{{Failure::Kind::Text, "oops"}}}, {0x07, 0x06, 0x04, 0x00, 'o', 'o', 'p', 's'}},
        {"empty text", {Reply::Failed{{Failure::Kind::Text, ""}}}, {0x07, 0x06, 0x00, 0x00}},
        {"stopped", {Reply::Failed{{Failure::Kind::Stopped, {}}}}, {0x07, 0x07}},
        {"returned", {Reply::Failed{{Failure::Kind::Returned, {}}}}, {0x07, 0x08}},
    };
    for (const Case& c : cases) {
        // Comparing bytes also catches what comparing values can't: -0.0f equals 0.0f, but its
        // sign bit shows up as the 0x80 in the expected bytes.
        EXPECT_EQ(encoded(c.reply), c.bytes) << c.what;
        EXPECT_EQ(Reply::decode(c.bytes), c.reply) << c.what;
    }
    // A report has a fixed size: tag and three flags make 4 bytes, the seconds 4, and four 64-bit
    // numbers 32. Absent seconds still take up their 4 bytes, as zeros.
    EXPECT_EQ(encoded(Reply{Report{}}).size(), 40u);
}

// Builds a DAC reply whose announced counts need not match what it holds: `name_length` and
// `rate_count` are written as given, while `name` and `rates_held` decide the bytes that follow.
Bytes dac_reply(std::uint16_t name_length, const Bytes& name, std::uint16_t rate_count, std::size_t rates_held) {
    Bytes out{0x03, 1, 0, 2, 0, 3, 0};
    out.push_back(static_cast<std::uint8_t>(name_length));
    out.push_back(static_cast<std::uint8_t>(name_length >> 8));
    // The two zeros are the length of an empty descriptor.
    out = out + name + Bytes{0x00, 0x00};
    out.push_back(static_cast<std::uint8_t>(rate_count));
    out.push_back(static_cast<std::uint8_t>(rate_count >> 8));
    return out + Bytes(4 * rates_held, 0x11);
}

// The length written is the text's true one, so a refusal comes from the text's size or content:
// 257 bytes give 01 01.
Bytes failed_text(const Bytes& text) {
    return Bytes{0x07, 0x06, static_cast<std::uint8_t>(text.size()), static_cast<std::uint8_t>(text.size() >> 8)} +
           text;
}

TEST(Reply, DecodeRefusesWhatWeNeverSend) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto float_bytes = [](float value) {
        const std::uint32_t word = std::bit_cast<std::uint32_t>(value);
        return Bytes{static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    };
    Bytes report = encoded(Reply{Report{}});
    // Byte 3, the flag for seconds, stays 0 while byte 4, the lowest byte of the seconds, becomes
    // 5.
    Bytes report_with_seconds_absent = report;
    report_with_seconds_absent[4] = 5;
    // Byte 1 is the first flag; a flag may be 0 or 1 and nothing else.
    Bytes report_flag_two = report;
    report_flag_two[1] = 2;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The volumes with a flag of 2 still carry the floats that a flag of 1 would call for, so only
    // the flag's value can get them refused. Counts have to match exactly: 12 rates announced with
    // 13 held leaves four bytes over, which is as wrong as 11 held.
    const Case cases[] = {
        {"empty", {}},
        {"tag 0", {0x00}},
        {"tag 8", {0x08}},
        {"done with a byte more", {0x01, 0x00}},
        {"no DAC with a byte more", {0x02, 0x00}},
        {"frames played cut short", {0x04, 1, 2, 3, 4, 5, 6, 7}},
        {"frames played with a byte more", {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"volume without flags", {0x05}},
        {"volume has-range 2", {0x05, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"volume has-current 2", {0x05, 0x02, 0x00, 0, 0, 0, 0}},
        {"NaN volume", Bytes{0x05, 0x01, 0x00} + float_bytes(nan)},
        {"infinite lowest", Bytes{0x05, 0x00, 0x01} + float_bytes(-inf) + float_bytes(0)},
        {"NaN highest", Bytes{0x05, 0x00, 0x01} + float_bytes(0) + float_bytes(nan)},
        {"volume range cut short", Bytes{0x05, 0x00, 0x01} + float_bytes(0)},
        {"report of 39 bytes", Bytes(report.begin(), report.end() - 1)},
        {"report of 41 bytes", report + Bytes{0}},
        {"report flag 2", report_flag_two},
        {"report with absent seconds not 0", report_with_seconds_absent},
        {"failure without code", {0x07}},
        {"failure code 0", {0x07, 0x00}},
        {"failure code 9", {0x07, 0x09}},
        {"failure with a byte more", {0x07, 0x03, 0x00}},
        {"text cut short", {0x07, 0x06, 0x05, 0x00, 'a', 'b'}},
        {"text length cut short", {0x07, 0x06, 0x05}},
        {"text of 257 bytes", failed_text(Bytes(257, 'a'))},
        {"text not UTF-8", failed_text({'a', 0xFF})},
        {"text with a lone continuation", failed_text({0x80})},
        {"text with an overlong NUL", failed_text({0xC0, 0x80})},
        {"text with an overlong 3-byte form", failed_text({0xE0, 0x80, 0x80})},
        {"text with a surrogate", failed_text({0xED, 0xA0, 0x80})},
        {"text beyond U+10FFFF", failed_text({0xF4, 0x90, 0x80, 0x80})},
        {"text with a character cut short", failed_text({'a', 0xE2, 0x82})},
        {"name of 257 bytes", dac_reply(257, Bytes(257, 'a'), 0, 0)},
        {"name not UTF-8", dac_reply(2, {0xC3, 0x28}, 0, 0)},
        {"1025 rates", dac_reply(0, {}, 1025, 1025)},
        {"12 rates announced, 11 held", dac_reply(0, {}, 12, 11)},
        {"12 rates announced, 13 held", dac_reply(0, {}, 12, 13)},
        {"descriptor cut short", {0x03, 1, 0, 2, 0, 3, 0, 0, 0, 0x05, 0x00, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_FALSE(Reply::decode(c.bytes).has_value()) << c.what;

    // The limits themselves are fine.
    EXPECT_TRUE(Reply::decode(dac_reply(256, Bytes(256, 'a'), 1024, 1024)).has_value());
    // One character of four bytes, U+1F3B5, so the length counts bytes and not characters.
    EXPECT_TRUE(Reply::decode(dac_reply(4, {0xF0, 0x9F, 0x8E, 0xB5}, 12, 12)).has_value());
    // U+10FFFF is the last code point; the refused F4 90 80 80 is the one after it.
    EXPECT_TRUE(Reply::decode(failed_text({0xF4, 0x8F, 0xBF, 0xBF})).has_value());
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// What the helper sends must be something the app can read, whatever the device
// said its name was.
TEST(Reply, EncoderSendsOnlyWhatDecodes) {
    struct Case {
        const char* what;
        std::string name;
        std::string sent;
    };
    // Names and texts are cut to 256 bytes at a character boundary: 255 letters and a two-byte
    // character would make 257, so the whole character goes. Each broken sequence becomes U+FFFD,
    // itself three bytes, so after 254 letters it no longer fits and is dropped. A character cut
    // short gives one replacement, while a surrogate gives one for each of its three bytes.
    // "Foo\xFF" and "Bar" are separate literals because the escape would otherwise swallow the B
    // and a as hex digits.
    const Case cases[] = {
        {"300 bytes of two-byte characters", repeated("é", 150), repeated("é", 128)},
        {"255 ASCII bytes and one two-byte character", std::string(255, 'a') + "é", std::string(255, 'a')},
        {"254 ASCII bytes and a three-byte character", std::string(254, 'a') + "€", std::string(254, 'a')},
        {"a stray byte", "Foo\xFF" "Bar", "Foo\uFFFDBar"},
        {"a character cut short at the end", "Foo\xE2\x82", "Foo\uFFFD"},
        {"a character cut short inside", "\xF0\x9F\x8E" "x", "\uFFFDx"},
        {"a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"an overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"a replacement that would not fit", std::string(254, 'a') + "\xFF", std::string(254, 'a')},
    };
    for (const Case& c : cases) {
        DacInfo info = sample_dac;
        info.name = c.name;
        const auto dac = Reply::decode(encoded(Reply{Reply::Dac{info}}));
        ASSERT_TRUE(dac.has_value()) << c.what;
        EXPECT_EQ(std::get<Reply::Dac>(dac->form).info->name, c.sent) << c.what;

        // A failure's text has to get the same treatment as a DAC's name, so one table serves
        // both.
        const auto failed = Reply::decode(encoded(Reply{Reply::Failed{{Failure::Kind::Text, c.name}}}));
        ASSERT_TRUE(failed.has_value()) << c.what;
        EXPECT_EQ(std::get<Reply::Failed>(failed->form).failure.text, c.sent) << c.what;
    }
}

TEST(Reply, EncoderNeverWrapsALength) {
    DacInfo info = sample_dac;
    // 70000 doesn't fit a 16-bit count and would wrap to 4464, leaving the remaining bytes to be
    // read as other fields. The encoder shortens the list instead.
    info.descriptor.assign(70000, 0x42);
    info.rates.assign(70000, 44100);
    const auto decoded = Reply::decode(encoded(Reply{Reply::Dac{info}}));
    ASSERT_TRUE(decoded.has_value());
    const DacInfo& sent = *std::get<Reply::Dac>(decoded->form).info;
    // The descriptor is cut at 65535, the largest 16-bit count, and the rates at the lower limit
    // that decode enforces.
    EXPECT_EQ(sent.descriptor, Bytes(65535, 0x42));
    EXPECT_EQ(sent.rates.size(), max_rates);
}

}  // namespace
}  // namespace helper_link::message
