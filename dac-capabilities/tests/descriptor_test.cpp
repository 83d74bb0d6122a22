/*
 * Feeds the descriptor parser with configurations from the test builder, whole or damaged on
 * purpose, and compares the stereo output or the error it returns. A Mutation row changes the
 * DAC's description before the descriptors are built, the descriptors afterwards, or neither, and
 * the result is reduced to a one-line summary. Further tests cover what the summary leaves out:
 * packet sizes, feedback endpoints, the clock, the feature unit and interface numbers. The last
 * one runs the parser over truncated and altered bytes just to see that it stays inside its input.
 */
#include "uac2/descriptor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "uac2/testing/builder.hpp"

namespace uac2 {
namespace {

using testing::Descriptor;

// "1:pcm2/16 4:dsd4/32", or the error text: short enough for tables of cases.
std::string summary(const std::expected<StereoOutput, ParseError>& result) {
    if (!result) return std::string(text(result.error()));
    // A success without settings would come out as an empty string, which differs from the error
    // text. Rows that expect `none` therefore require a real error.
    std::string out;
    for (const auto& s : result->settings) {
        if (!out.empty()) out += ' ';
        out += std::to_string(s.alternate) + ':' + (s.dsd ? "dsd" : "pcm") + std::to_string(s.subslot) + '/' +
               std::to_string(s.bits);
    }
    return out;
}

std::expected<StereoOutput, ParseError> parse_bytes(const std::vector<std::uint8_t>& bytes) {
    return parse(bytes);
}

std::expected<StereoOutput, ParseError> parse_all(const std::vector<Descriptor>& descriptors) {
    return parse_bytes(testing::join(descriptors));
}

TEST(Parse, TypicalDacGivesItsFourSettingsInOrder) {
    const auto result = parse_bytes(testing::configuration(testing::typical()));
    ASSERT_TRUE(result) << text(result.error());
    EXPECT_EQ(summary(result), "1:pcm2/16 2:pcm3/24 3:pcm4/32 4:dsd4/32");
    EXPECT_EQ(result->control_interface, 0);
    EXPECT_EQ(result->clock_source, 0x10);
    EXPECT_EQ(result->feature_unit, std::optional<std::uint8_t>{0x02});
    // The summary shows just the alternate, kind, subslot and bits, so one setting is compared in
    // full.
    const Setting expected{.max_packet = 1536,
                           .interface = 1,
                           .alternate = 4,
                           .subslot = 4,
                           .bits = 32,
                           .endpoint = 0x01,
                           .has_feedback = true,
                           .feedback_endpoint = 0x81,
                           .feedback_interval = 4,
                           .dsd = true};
    EXPECT_EQ(result->settings.back(), expected);
}

TEST(Parse, ErrorTexts) {
    EXPECT_EQ(text(ParseError::BadDescriptor), "damaged USB descriptor");
    EXPECT_EQ(text(ParseError::NoStereoOutput), "no USB Audio Class 2 stereo output");
}

// An empty function means that this stage is left alone. The expected text is either a summary of
// settings or one of the two error texts.
struct Mutation {
    const char* name;
    // Runs before the descriptors are built, so the builder still produces a well-formed chain.
    std::function<void(testing::Dac&)> dac;
    // Runs on the finished descriptors and can therefore break lengths, ids and order in ways the
    // builder would not.
    std::function<void(std::vector<Descriptor>&)> bytes;
    std::string expected;
};

constexpr const char* bad = "damaged USB descriptor";
constexpr const char* none = "no USB Audio Class 2 stereo output";

// The setting that is left becomes alternate 1, and if the parser drops it nothing remains, so the
// row expects `none`.
void keep_one(testing::Dac& dac, testing::Alt alt) { dac.alts = {alt}; }

// `skip` passes over that many matches first. The reference points into `all`, so inserting or
// appending descriptors can leave it dangling.
Descriptor& nth(std::vector<Descriptor>& all, std::uint8_t type, std::optional<std::uint8_t> subtype,
                std::size_t skip = 0) {
    auto* d = testing::find(all, type, subtype, skip);
    // Throwing makes a row that no longer fits the fixture fail, instead of writing through a null
    // pointer.
    if (!d) throw std::logic_error("no such descriptor in the fixture");
    return *d;
}

// Cuts a descriptor to `length` bytes, its bLength with it.
void shorten(Descriptor& d, std::uint8_t length) {
    d.resize(length);
    // The length byte has to follow the new size. Otherwise the chain itself would break and the
    // parser would report damage, not a descriptor that lacks a field.
    d[0] = length;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.name; }

// Two kinds of fault are kept apart. A length below 2 or past the end breaks the chain and gives
// `bad` for the whole input. An unusable setting is only dropped, and `none` follows when no
// setting is left or the terminal or clock can't be resolved.
const Mutation mutations[] = {
    {"unchanged", {}, {}, "1:pcm2/16 2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"second descriptor of length 0", {}, [](auto& d) { d[1][0] = 0; }, bad},
    {"a descriptor of length 1", {}, [](auto& d) { d[5][0] = 1; }, bad},
    {"last descriptor longer than the rest", {}, [](auto& d) { d.back()[0] = 9; }, bad},
    {"last descriptor cut short", {}, [](auto& d) { d.back().pop_back(); }, bad},
    {"length-2 descriptors are passed over", {},
     [](auto& d) { d.insert(d.begin() + 3, Descriptor{2, 0x24}); d.push_back({2, 0x05}); },
     "1:pcm2/16 2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"only the configuration", {}, [](auto& d) { d.resize(1); }, none},
    {"UAC1 streaming interfaces", {},
     [](auto& d) {
         // Byte 6 is the interface subclass, 2 for streaming, and byte 7 the protocol, which is
         // 0x20 for Audio Class 2. The control interface stays as it was, so the refusal comes
         // from the streaming interfaces alone.
         for (auto& x : d)
             if (x[1] == 0x04 && x[6] == 0x02) x[7] = 0x00;
     },
     none},
    {"no audio control interface", {}, [](auto& d) { nth(d, 0x04, std::nullopt)[6] = 0x03; }, none},
    {"recording only: no OUT endpoint", {},
     [](auto& d) {
         // The top bit of an endpoint address means IN. Feedback endpoints have it already, so
         // just the data endpoints change direction.
         for (auto& x : d)
             if (x[1] == 0x05) x[2] |= 0x80;
     },
     none},
    {"subslot 3 with 20 bits is dropped", [](auto& dac) { dac.alts[1].bits = 20; }, {},
     "1:pcm2/16 3:pcm4/32 4:dsd4/32"},
    {"subslot 2 with 24 bits is dropped", [](auto& dac) { dac.alts[0].bits = 24; }, {},
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"subslot 4 takes 16 to 32 bits", [](auto& dac) { dac.alts = {testing::pcm(4, 16), testing::pcm(4, 24)}; }, {},
     "1:pcm4/16 2:pcm4/24"},
    {"subslot 4 with 33 bits is dropped", [](auto& dac) { keep_one(dac, testing::pcm(4, 33)); }, {}, none},
    {"mono setting is dropped", [](auto& dac) { dac.alts[0].channels = 1; }, {}, "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"mono DSD is dropped", [](auto& dac) { dac.alts[3].channels = 1; }, {}, "1:pcm2/16 2:pcm3/24 3:pcm4/32"},
    {"OUT endpoint with bInterval 4 is dropped", [](auto& dac) { dac.alts[2].interval = 4; }, {},
     "1:pcm2/16 2:pcm3/24 4:dsd4/32"},
    {"no format-type descriptor is dropped", [](auto& dac) { dac.alts[0].format_type = false; }, {},
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"no PCM bit is dropped", [](auto& dac) { dac.alts[0].formats = 0x2; }, {}, "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"PCM and raw bits with subslot 4 is DSD",
     [](auto& dac) {
         keep_one(dac, testing::pcm(4, 24));
         // Bit 0 of the formats stands for PCM and bit 31 for raw data. With a 4-byte subslot the
         // raw bit wins and the setting counts as DSD, keeping its 24 bits.
         dac.alts[0].formats = 0x80000001u;
     },
     {}, "1:dsd4/24"},
    {"raw bit with subslot 3 needs the PCM bit",
     [](auto& dac) {
         keep_one(dac, testing::pcm(3, 24));
         // A 3-byte subslot can't be DSD here, and with bit 0 clear it isn't PCM either, so the
         // setting is dropped.
         dac.alts[0].formats = 0x80000000u;
     },
     {}, none},
    {"raw and PCM bits with subslot 3 is PCM",
     [](auto& dac) {
         keep_one(dac, testing::pcm(3, 24));
         // Now bit 0 is set as well, so the raw bit is ignored and the setting stays PCM.
         dac.alts[0].formats = 0x80000001u;
     },
     {}, "1:pcm3/24"},
    // Audio control and streaming subtypes overlap: skip 1 passes the header or input terminal.
    {"general descriptor without bmFormats", {}, [](auto& d) { shorten(nth(d, 0x24, 0x01, 1), 9); },
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"general descriptor without bNrChannels", {}, [](auto& d) { shorten(nth(d, 0x24, 0x01, 1), 10); },
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"format type without bit resolution", {}, [](auto& d) { shorten(nth(d, 0x24, 0x02, 1), 5); },
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"endpoint of 6 bytes is no data endpoint", {}, [](auto& d) { shorten(nth(d, 0x05, std::nullopt), 6); },
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"bulk endpoint is no data endpoint", {}, [](auto& d) { nth(d, 0x05, std::nullopt)[3] = 0x02; },
     "2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"no input terminal for the output's terminal", {}, [](auto& d) { nth(d, 0x24, 0x02)[3] = 0x07; }, none},
    {"terminal's clock is no clock source", {}, [](auto& d) { nth(d, 0x24, 0x02)[7] = 0x33; }, none},
    {"selector's first input is no clock source", [](auto& dac) { dac.selector = 0x28; },
     [](auto& d) { nth(d, 0x24, 0x0B)[5] = 0x33; }, none},
    {"a selector behind the selector is not followed", [](auto& dac) { dac.selector = 0x28; },
     [](auto& d) {
         auto at = std::find(d.begin(), d.end(), nth(d, 0x24, 0x0B));
         (*at)[5] = 0x29;
         // The added selector leads to the real clock 0x10, so a parser that followed two
         // selectors would succeed and fail this row. The insert comes after the write through
         // `at`, because it can invalidate the iterator.
         d.insert(at + 1, Descriptor{8, 0x24, 0x0B, 0x29, 1, 0x10, 0x03, 0});
     },
     none},
    {"selector too short to name an input", [](auto& dac) { dac.selector = 0x28; },
     [](auto& d) { shorten(nth(d, 0x24, 0x0B), 5); }, none},
    {"units in an other interface are not seen", {},
     [](auto& d) { nth(d, 0x04, std::nullopt)[7] = 0x00; }, none},
    {"second streaming interface of another terminal adds nothing", {},
     [](auto& d) {
         // Terminal 0x05 comes after settings of terminal 0x01 have been accepted, so this
         // otherwise good setting is left out.
         auto more = testing::alternate(2, 1, 0x05, testing::pcm(2, 16));
         d.insert(d.end(), more.begin(), more.end());
     },
     "1:pcm2/16 2:pcm3/24 3:pcm4/32 4:dsd4/32"},
    {"second streaming interface of the same terminal adds its settings", {},
     [](auto& d) {
         // Alternate 7 marks the added setting in the summary, which doesn't show the interface
         // number.
         auto more = testing::alternate(2, 7, 0x01, testing::pcm(2, 16));
         d.insert(d.end(), more.begin(), more.end());
     },
     "1:pcm2/16 2:pcm3/24 3:pcm4/32 4:dsd4/32 7:pcm2/16"},
    {"the first accepted setting decides the terminal", {},
     [](auto& d) {
         auto first = testing::alternate(2, 9, 0x05, testing::pcm(2, 16));
         // Skipping one interface descriptor passes the control interface, so the new setting
         // lands in front of the typical ones.
         auto at = std::find(d.begin(), d.end(), *testing::find(d, 0x04, std::nullopt, 1));
         // Terminal 0x05 is now seen first and binds the parser to it. The four good settings that
         // follow don't rescue the result.
         d.insert(at, first.begin(), first.end());
     },
     none /* terminal 0x05 has no input terminal */},
};

// TEST_P needs a fixture class that carries the parameter type; it has no state of its own.
class Mutations : public ::testing::TestWithParam<Mutation> {};

TEST_P(Mutations, GiveSettingsOrError) {
    const auto& m = GetParam();
    auto dac = testing::typical();
    // Calling an empty std::function throws, so both stages are checked first. Each row starts
    // from a new typical() and can't affect the next.
    if (m.dac) m.dac(dac);
    auto descriptors = testing::descriptors(dac);
    if (m.bytes) m.bytes(descriptors);
    EXPECT_EQ(summary(parse_all(descriptors)), m.expected);
}

// Test names may hold only letters, digits and underscores and must be unique, so two rows must
// not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Parse, Mutations, ::testing::ValuesIn(mutations), [](const auto& info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// Differs from a lone configuration descriptor, which is intact and gives NoStereoOutput.
TEST(Parse, EmptyInputIsDamaged) {
    EXPECT_EQ(parse({}), std::unexpected(ParseError::BadDescriptor));
}

TEST(Parse, MaxPacketBytesFromHighBandwidthForms) {
    // The size in the low 11 bits is capped at 1024 and multiplied by one more than bits 11 and
    // 12, at most 3. 0x0A00 is 512 x 2 = 1024. 0x1B00 has both bits set and still counts 3 times,
    // 768 x 3 = 2304. 0x07FF says 2047 and is cut to 1024. A size of 0 is kept as 0 and doesn't
    // fail the parse.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {0x0400, 1024}, {0x1400, 3072}, {0x0A00, 1024}, {0x1B00, 2304},
        {0x00C4, 196},  {0x07FF, 1024}, {0x1300, 2304}, {0x1FFF, 3072}, {0x0800, 0},
    };
    for (auto [raw, bytes] : cases) {
        auto dac = testing::typical();
        dac.alts[0].max_packet = raw;
        const auto result = parse_bytes(testing::configuration(dac));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->settings[0].max_packet, bytes) << std::hex << raw;
    }
}

TEST(Parse, FeedbackEndpointNeedsFeedbackUsageAndInterval) {
    struct Case {
        std::uint8_t usage, interval;
        bool recorded;
    };
    // Usage 1 marks a feedback endpoint, and its interval must lie in 1 to 16, so 0 and 17 test
    // both edges. An endpoint that doesn't qualify is ignored without failing the parse.
    const Case cases[] = {{1, 4, true}, {1, 1, true}, {1, 16, true}, {1, 0, false}, {1, 17, false}, {2, 4, false},
                          {0, 4, false}};
    for (const auto& c : cases) {
        auto dac = testing::typical();
        dac.alts[0].feedback = testing::Feedback{.endpoint = 0x82, .interval = c.interval, .usage = c.usage};
        const auto result = parse_bytes(testing::configuration(dac));
        ASSERT_TRUE(result);
        const auto& s = result->settings[0];
        EXPECT_EQ(s.has_feedback, c.recorded) << int{c.usage} << '/' << int{c.interval};
        if (c.recorded) {
            EXPECT_EQ(s.feedback_endpoint, 0x82);
            EXPECT_EQ(s.feedback_interval, c.interval);
        }
    }
    auto dac = testing::typical();
    dac.alts[0].feedback.reset();
    EXPECT_FALSE(parse_bytes(testing::configuration(dac))->settings[0].has_feedback);
}

TEST(Parse, LaterDataEndpointOfTheSettingReplacesTheEarlier) {
    auto dac = testing::typical();
    // With one setting left, the endpoint appended below belongs to it.
    keep_one(dac, testing::pcm(2, 16));
    auto d = testing::descriptors(dac);
    // An isochronous OUT endpoint 0x03 whose size bytes 0x00, 0x02 read as 0x0200 = 512.
    d.push_back({7, 0x05, 0x03, 0x05, 0x00, 0x02, 1});
    const auto result = parse_all(d);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->settings[0].endpoint, 0x03);
    EXPECT_EQ(result->settings[0].max_packet, 512);
}

TEST(Parse, ClockSelectorGivesItsFirstInput) {
    auto dac = testing::typical();
    dac.selector = 0x28;
    // Differs from the usual 0x10, so the result must have been read through the selector;
    // returning the selector's own id 0x28 would fail too.
    dac.clock = 0x11;
    const auto result = parse_bytes(testing::configuration(dac));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->clock_source, 0x11);
}

TEST(Parse, FeatureUnitMustBeFedByTheTerminal) {
    auto dac = testing::typical();
    dac.feature_unit.reset();
    EXPECT_EQ(parse_bytes(testing::configuration(dac))->feature_unit, std::nullopt);

    auto d = testing::descriptors(testing::typical());
    // Byte 4 names the unit's source. Pointing it away from the terminal removes the feature unit
    // from the result, but the output itself is still found.
    nth(d, 0x24, 0x06)[4] = 0x09;
    EXPECT_EQ(parse_all(d)->feature_unit, std::nullopt);
}

TEST(Parse, ControlInterfaceIsTheFirstOne) {
    auto dac = testing::typical();
    // Numbers other than 0 and 1 show that they are read from the descriptors and not assumed.
    dac.control_interface = 3;
    dac.streaming_interface = 4;
    auto d = testing::descriptors(dac);
    d.push_back({9, 0x04, 5, 0, 0, 1, 1, 0x20, 0});  // a later audio control interface
    const auto result = parse_all(d);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->control_interface, 3);
    EXPECT_EQ(result->settings[0].interface, 4);
}

// Every prefix and every single changed byte gives a value or an error; the
// sanitizers catch any read past the end.
TEST(Parse, DamagedBytesNeverReadPastTheEnd) {
    const auto good = testing::configuration(testing::typical());
    for (std::size_t n = 0; n < good.size(); ++n) {
        // The prefix is copied into a vector of its own. A view into `good` would have valid
        // memory behind its end, and the sanitizers would miss an overrun.
        const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        (void)parse(prefix);
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        // 0 and 1 are too short for a descriptor length, 2 is the shortest accepted, and 0xFF as a
        // length usually reaches past the end. 0x24 is the type of the class-specific interface
        // descriptors, so it can turn another descriptor into one of those.
        for (std::uint8_t value : {0x00, 0x01, 0x02, 0x03, 0x24, 0xFF}) {
            // A new copy for each value keeps the damage to a single byte.
            auto changed = good;
            changed[at] = value;
            (void)parse(changed);
        }
    }
}

}  // namespace
}  // namespace uac2
