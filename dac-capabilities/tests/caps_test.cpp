/*
 * Pins how Capabilities turns a stereo output, the clock's rates and a confirmed DSD byte order
 * into answers about formats. The helpers at the top build settings and wrap them in a
 * Capabilities, which the tests then question through choose(), formats(), limits(),
 * check_format() and find(). The answers have to agree: what formats() lists must be accepted by
 * choose(), and find() must lead from an interface, alternate setting and rate back to the same
 * Choice. The choose() table compares one-line summaries, so choices and refusals share one
 * column.
 */
#include "uac2/caps.hpp"

#include <gtest/gtest.h>

#include <string>

#include "uac2/confirmed.hpp"
#include "uac2/descriptor.hpp"
#include "uac2/replies.hpp"
#include "uac2/testing/builder.hpp"

namespace uac2::caps {
namespace {

using dsd_codec::Format;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using dsd_codec::pack::Pcm;
using dsd_codec::pack::Wire;
using Rates = std::vector<std::uint32_t>;

// This model gets its DSD wire from a Confirmed list, while built_in_model has one as soon as it
// is constructed.
constexpr DeviceId other_model{0x1234, 0xABCD, 0x0001};
constexpr DeviceId built_in_model{0x2D87, 0xC002, 0x0105};

// The default packet of 1024 bytes is far above what 192000 Hz needs in 4-byte stereo, 24 x 8 =
// 192 bytes. Rows that keep it and use the common rates are therefore decided by bits and rate
// alone.
Setting pcm_setting(std::uint8_t alternate, std::uint8_t subslot, std::uint8_t bits,
                    std::uint16_t max_packet = 1024) {
    return Setting{.max_packet = max_packet, .interface = 1, .alternate = alternate, .subslot = subslot,
                   .bits = bits, .endpoint = 0x01, .has_feedback = true, .feedback_endpoint = 0x81,
                   .feedback_interval = 4, .dsd = false};
}

Setting dsd_setting(std::uint8_t alternate, std::uint16_t max_packet = 1536) {
    // Apart from its packet size, a DSD setting differs from 4/32 PCM in the flag alone, so code
    // that ignores `dsd` would offer it for PCM.
    auto s = pcm_setting(alternate, 4, 32, max_packet);
    s.dsd = true;
    return s;
}

Capabilities dac(std::vector<Setting> settings, Rates rates, std::optional<Wire> confirmed = std::nullopt,
                 DeviceId id = other_model) {
    StereoOutput output{.settings = std::move(settings), .feature_unit = 2, .control_interface = 0,
                        .clock_source = 0x10};
    Capabilities caps(id, std::move(output), std::move(rates));
    // Returned as constructed, so a built-in model shows its own wire and any other model shows
    // none.
    if (!confirmed) return caps;
    confirmed::Confirmed list;
    // The entry carries the DAC's own id, because an entry for another release would not count.
    list.add(id, *confirmed);
    return caps.with(list);
}

Format pcm(std::uint32_t rate, std::uint8_t bits) { return {.rate = rate, .pcm = true, .bits = bits}; }
Format dsd(std::uint32_t rate) { return {.rate = rate, .pcm = false, .bits = 0}; }

// Bits per second for one channel. A 4-byte subslot takes 32 of them, so the clock runs at the
// rate divided by 32: 2822400 / 32 = 88200 and 45158400 / 32 = 1411200. The clock lists in the DSD
// rows follow from this.
constexpr std::uint32_t dsd64 = 2822400, dsd128 = 5644800, dsd256 = 11289600, dsd1024 = 45158400;

// "alt 2 @96000 PCM 3/24", "alt 4 @88200 DSD_U32_BE" or the refusal's text.
std::string summary(const std::expected<Choice, Refusal>& choice) {
    if (!choice) return std::string(text(choice.error()));
    std::string out = "alt " + std::to_string(choice->setting.alternate) + " @" + std::to_string(choice->rate) +
                      ' ' + std::string(display_name(choice->wire));
    // get_if gives null for the DSD wires, so their summaries end after the wire's name.
    if (const auto* p = std::get_if<Pcm>(&choice->wire))
        out += ' ' + std::to_string(p->subslot) + '/' + std::to_string(p->bits);
    return out;
}

// The choose() table compares refusals by these texts, so a change of wording has to be made there
// too.
TEST(Refusal, Texts) {
    EXPECT_EQ(text(Refusal::Rate), "the DAC doesn't support this rate");
    EXPECT_EQ(text(Refusal::NoNativeDsd), "the DAC has no native DSD");
    EXPECT_EQ(text(Refusal::Unconfirmed), "native DSD hasn't been confirmed on this DAC model");
    EXPECT_EQ(text(Refusal::TooManyBits), "the track has more bits than the DAC accepts");
}

struct ChooseCase {
    const char* name;
    Capabilities caps;
    Format format;
    std::string expected;
};

const Rates common{44100, 48000, 88200, 96000, 176400, 192000};
const std::vector<Setting> pcm_16_24{pcm_setting(1, 2, 16), pcm_setting(2, 3, 24)};
// Later tests index into this list, [1] for 3/24 PCM and [2] for DSD, so the order matters. dac()
// takes its vectors by value, which leaves these shared ones intact when it moves from its
// parameters.
const std::vector<Setting> with_dsd{pcm_setting(1, 2, 16), pcm_setting(2, 3, 24), dsd_setting(3)};

// Among the PCM settings with at least the track's bits, the fewest bits win, and a tie goes to
// the one listed first, whatever its alternate number or subslot. A 16-bit track offered 32, 24
// and 24 bits thus lands on alternate 2. The rate is checked after that, so a 32-bit track at
// 384000 on a 16/24-bit DAC is refused for its bits. For DSD the checks run in this order: a DSD
// setting, a confirmed wire, the rate.
TEST(Choose, Table) {
    // A microframe lasts 1/8000 s, so a packet must hold rate / 8000 stereo frames, rounded up.
    // 44100 gives 5.5125, so 6 frames: 24 bytes are enough in 2-byte subslots, but 40 bytes fail
    // in 4-byte subslots, which need 6 x 8 = 48. DSD1024 clocks at 1411200, which makes 177 frames
    // or 1416 bytes. A packet that is too small is reported as an unsupported rate.
    const ChooseCase cases[] = {
        {"16-bit track takes the 16-bit setting", dac(pcm_16_24, common), pcm(44100, 16), "alt 1 @44100 PCM 2/16"},
        {"24-bit track takes the 24-bit setting", dac(pcm_16_24, common), pcm(96000, 24), "alt 2 @96000 PCM 3/24"},
        {"32-bit track has too many bits", dac(pcm_16_24, common), pcm(44100, 32),
         "the track has more bits than the DAC accepts"},
        {"too many bits comes before the rate", dac(pcm_16_24, {44100}), pcm(384000, 32),
         "the track has more bits than the DAC accepts"},
        {"smallest sufficient resolution wins",
         dac({pcm_setting(1, 4, 32), pcm_setting(2, 4, 24), pcm_setting(3, 3, 24)}, common), pcm(44100, 16),
         "alt 2 @44100 PCM 4/24"},
        {"equal resolutions: the earlier setting", dac({pcm_setting(5, 4, 24), pcm_setting(2, 3, 24)}, common),
         pcm(44100, 24), "alt 5 @44100 PCM 4/24"},
        {"PCM never takes the DSD setting", dac({dsd_setting(1)}, common), pcm(44100, 16),
         "the track has more bits than the DAC accepts"},
        {"rate the clock lacks", dac(pcm_16_24, {44100, 48000}), pcm(96000, 16), "the DAC doesn't support this rate"},
        {"packet of 392 bytes holds a microframe of 44100", dac({pcm_setting(1, 4, 32, 392)}, common),
         pcm(44100, 32), "alt 1 @44100 PCM 4/32"},
        {"packet of 40 bytes refuses 44100", dac({pcm_setting(1, 4, 32, 40)}, common), pcm(44100, 32),
         "the DAC doesn't support this rate"},
        {"packet of exactly one microframe", dac({pcm_setting(1, 2, 16, 4 * 6)}, common), pcm(44100, 16),
         "alt 1 @44100 PCM 2/16"},
        {"DSD64 confirmed", dac(with_dsd, {88200}, DsdU32Be{}), dsd(dsd64), "alt 3 @88200 DSD_U32_BE"},
        {"DSD64 confirmed little-endian", dac(with_dsd, {88200}, DsdU32Le{}), dsd(dsd64), "alt 3 @88200 DSD_U32_LE"},
        {"DSD64 unconfirmed", dac(with_dsd, {88200}), dsd(dsd64), "native DSD hasn't been confirmed on this DAC model"},
        {"unconfirmed comes before the rate", dac(with_dsd, {44100}), dsd(dsd128),
         "native DSD hasn't been confirmed on this DAC model"},
        {"DSD128 without 176400", dac(with_dsd, {88200}, DsdU32Be{}), dsd(dsd128), "the DAC doesn't support this rate"},
        {"no raw DSD setting", dac(pcm_16_24, {88200}), dsd(dsd64), "the DAC has no native DSD"},
        {"no raw DSD setting, confirmed", dac(pcm_16_24, {88200}, DsdU32Be{}), dsd(dsd64), "the DAC has no native DSD"},
        {"the first DSD setting", dac({dsd_setting(4), dsd_setting(2)}, {88200}, DsdU32Be{}), dsd(dsd64),
         "alt 4 @88200 DSD_U32_BE"},
        {"DSD1024 needs 1416 bytes a microframe", dac({dsd_setting(1, 1416)}, {1411200}, DsdU32Be{}), dsd(dsd1024),
         "alt 1 @1411200 DSD_U32_BE"},
        {"DSD1024 in 1024 bytes", dac({dsd_setting(1, 1024)}, {1411200}, DsdU32Be{}), dsd(dsd1024),
         "the DAC doesn't support this rate"},
        {"built-in model is confirmed", dac(with_dsd, {88200}, std::nullopt, built_in_model), dsd(dsd64),
         "alt 3 @88200 DSD_U32_BE"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(c.caps.choose(c.format)), c.expected) << c.name;
}

TEST(Choose, ChoiceCarriesTheWholeSetting) {
    const auto caps = dac(with_dsd, common);
    const auto choice = caps.choose(pcm(48000, 24));
    // Reading through an expected that holds an error is undefined, so the test has to stop here
    // on a refusal.
    ASSERT_TRUE(choice);
    // Covers the endpoint, feedback and packet fields, which summary() leaves out.
    EXPECT_EQ(choice->setting, with_dsd[1]);
    EXPECT_EQ(choice->wire, (Wire{Pcm{3, 24}}));
}

TEST(Capabilities, DsdWireOfNewAndWith) {
    confirmed::Confirmed list;
    list.add({0x1234, 0xABCD, 0x0002}, DsdU32Le{});
    list.add({0x2D87, 0xC002, 0x0105}, DsdU32Le{});

    const auto other = dac(with_dsd, common);
    EXPECT_FALSE(other.is_built_in());
    EXPECT_EQ(other.dsd_wire(), std::nullopt);
    EXPECT_EQ(other.with(list).dsd_wire(), std::nullopt) << "another release is not confirmed";
    list.add(other_model, DsdU32Le{});
    EXPECT_EQ(other.with(list).dsd_wire(), (std::optional<Wire>{DsdU32Le{}}));
    // with() replaces the earlier confirmation instead of adding to it, so an empty list takes the
    // wire away again.
    EXPECT_EQ(other.with(list).with({}).dsd_wire(), std::nullopt);

    // The release differs from that of built_in_model, so the built-in match rests on the first
    // two ids, while a list entry must match the release as well.
    const auto built_in = dac(with_dsd, common, std::nullopt, {0x2D87, 0xC002, 0x9999});
    EXPECT_TRUE(built_in.is_built_in());
    EXPECT_EQ(built_in.dsd_wire(), (std::optional<Wire>{DsdU32Be{}}));
    EXPECT_EQ(built_in.with({}).dsd_wire(), (std::optional<Wire>{DsdU32Be{}}));
    EXPECT_EQ(built_in.with(list).dsd_wire(), (std::optional<Wire>{DsdU32Be{}})) << "the list can't change it";
    EXPECT_EQ(built_in.with(list), built_in);
    // Equality covers the confirmed wire, not just the settings and rates.
    EXPECT_NE(other.with(list), other);
}

TEST(Formats, DsdFirstThenEachWidthOverTheClockRates) {
    // 1411200 is above the highest PCM rate offered, and this DAC has no DSD setting to use it, so
    // it yields nothing.
    const auto caps = dac(pcm_16_24, {44100, 48000, 1411200});
    EXPECT_EQ(caps.formats(), (std::vector<Format>{pcm(44100, 16), pcm(48000, 16), pcm(44100, 24), pcm(48000, 24)}));

    // The clock's rates are deliberately out of order: PCM keeps the clock's order within a width.
    // 44100 adds no DSD entry, as 44100 x 32 is only half of DSD64.
    const auto built_in = dac(with_dsd, {88200, 44100, 176400}, std::nullopt, built_in_model);
    EXPECT_EQ(built_in.formats(),
              (std::vector<Format>{dsd(dsd64), dsd(dsd128), pcm(88200, 16), pcm(44100, 16), pcm(176400, 16),
                                   pcm(88200, 24), pcm(44100, 24), pcm(176400, 24)}));

    EXPECT_EQ(dac(with_dsd, {88200}).formats(), (std::vector<Format>{pcm(88200, 16), pcm(88200, 24)}))
        << "unconfirmed DSD is not offered";
    EXPECT_TRUE(dac(pcm_16_24, {}).formats().empty());
}

TEST(Formats, PcmStopsAt768000AndRespectsThePacket) {
    // 768000 Hz in 4-byte subslots needs 8 x 96 = 768 bytes a microframe.
    const Rates rates{705600, 768000, 1411200, 1536000};
    // The single 32-bit setting also carries 16-bit and 24-bit tracks, so all three widths are
    // listed.
    EXPECT_EQ(dac({pcm_setting(1, 4, 32, 768)}, rates).formats(),
              (std::vector<Format>{pcm(705600, 16), pcm(768000, 16), pcm(705600, 24), pcm(768000, 24),
                                   pcm(705600, 32), pcm(768000, 32)}));
    // One byte less drops 768000 but keeps 705600, which needs 89 frames or 712 bytes.
    EXPECT_EQ(dac({pcm_setting(1, 4, 32, 767)}, rates).formats(),
              (std::vector<Format>{pcm(705600, 16), pcm(705600, 24), pcm(705600, 32)}));
}

TEST(Limits, Table) {
    const Rates dsd_clock{44100, 88200, 96000, 176400, 192000};
    struct Case {
        const char* name;
        Capabilities caps;
        std::string expected;
    };
    // The DSD part comes from the highest clock rate that carries DSD: 176400 x 32 is DSD128,
    // while 192000 matches no DSD rate. A part with nothing to offer is left out together with the
    // "and", and with neither part the text is empty. In the 1024-byte DSD1024 row the clock has
    // no lower DSD rate to fall back on, so just the PCM part remains.
    const Case cases[] = {
        {"DSD and PCM", dac(with_dsd, dsd_clock, DsdU32Be{}), "DSD128 and PCM 192 kHz"},
        {"PCM 44.1 only", dac(pcm_16_24, {44100}), "PCM 44.1 kHz"},
        {"PCM 352.8", dac(pcm_16_24, {352800, 44100}), "PCM 352.8 kHz"},
        {"DSD only", dac({dsd_setting(1)}, {88200, 176400, 352800}, DsdU32Le{}), "DSD256"},
        {"DSD256 and PCM 384", dac(with_dsd, {88200, 176400, 352800, 384000}, DsdU32Be{}), "DSD256 and PCM 384 kHz"},
        {"DSD1024 beyond the packet", dac({pcm_setting(1, 2, 16), dsd_setting(2, 1024)}, {44100, 1411200}, DsdU32Be{}),
         "PCM 44.1 kHz"},
        {"DSD1024 lies above every PCM rate",
         dac({pcm_setting(1, 2, 16), dsd_setting(2, 1416)}, {44100, 1411200}, DsdU32Be{}), "DSD1024 and PCM 44.1 kHz"},
        {"unconfirmed DSD is left out", dac(with_dsd, dsd_clock), "PCM 192 kHz"},
        {"nothing accepted", dac(pcm_16_24, {}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.caps.limits(), c.expected) << c.name;
}

TEST(CheckFormat, HighestOfDsd256To64WhetherConfirmedOrNot) {
    EXPECT_EQ(dac(with_dsd, {88200, 176400}).check_format(), dsd(dsd128));
    // 705600 could clock DSD512, but the search starts at DSD256.
    EXPECT_EQ(dac(with_dsd, {88200, 176400, 352800, 705600}, DsdU32Le{}).check_format(), dsd(dsd256));
    EXPECT_EQ(dac(with_dsd, {88200}).check_format(), dsd(dsd64));
    EXPECT_EQ(dac(with_dsd, {44100}).check_format(), std::nullopt);
    EXPECT_EQ(dac(pcm_16_24, {88200}).check_format(), std::nullopt);
}

// The helper finds, from what a Start request carries, the Choice the session made.
TEST(Find, AgreesWithChooseForEveryOfferedFormat) {
    const auto output = parse(testing::configuration(testing::typical()));
    ASSERT_TRUE(output);
    const Rates all(replies::rate_ladder.begin(), replies::rate_ladder.end());
    // Both byte orders are tried because find() has to return the confirmed wire, not a fixed one.
    for (const std::optional<Wire>& confirmed : {std::optional<Wire>{DsdU32Be{}}, std::optional<Wire>{DsdU32Le{}}}) {
        const auto caps = dac(output->settings, all, confirmed);
        // An empty list would skip the loop below and pass without checking anything.
        ASSERT_FALSE(caps.formats().empty());
        for (const auto& format : caps.formats()) {
            const auto choice = caps.choose(format);
            ASSERT_TRUE(choice);
            // find() isn't told the track's bits, so the wire has to follow from the setting: a
            // 16-bit and a 24-bit track on the same alternate give the same Choice.
            EXPECT_EQ(caps.find(choice->setting.interface, choice->setting.alternate, choice->rate), *choice)
                << format.rate << (format.pcm ? " pcm " : " dsd ") << int{format.bits};
        }
    }
}

TEST(Find, UsesDsdU32BeWithoutAConfirmedWire) {
    // choose() would refuse DSD on this DAC as unconfirmed, yet find() still has to give a wire.
    const auto caps = dac(with_dsd, {88200, 176400});
    const auto found = caps.find(1, 3, 176400);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->setting, with_dsd[2]);
    EXPECT_EQ(found->wire, Wire{DsdU32Be{}});
}

TEST(Find, NothingForUnusedSettingsOrRates) {
    const auto caps = dac(with_dsd, {88200, 176400}, DsdU32Be{});
    EXPECT_EQ(caps.find(1, 7, 88200), std::nullopt) << "no such alternate setting";
    EXPECT_EQ(caps.find(2, 3, 88200), std::nullopt) << "another interface";
    EXPECT_EQ(caps.find(1, 3, 44100), std::nullopt) << "a rate the clock lacks";
    // 24-bit PCM at 88200 is chosen on alternate 2; alternate 1 only ever carries 16 bits.
    EXPECT_EQ(caps.find(1, 2, 88200)->wire, (Wire{Pcm{3, 24}}));
    // A 24-bit track doesn't fit alternate 1 and goes out on alternate 2, so the wire shows the
    // setting's 32 bits, not the track's.
    const auto only_32 = dac({pcm_setting(1, 2, 16), pcm_setting(2, 4, 32)}, {44100});
    EXPECT_EQ(only_32.find(1, 2, 44100)->wire, (Wire{Pcm{4, 32}}));
    // A 16-bit track stops at alternate 1 and wider tracks fit neither setting, so no format leads
    // to alternate 2.
    EXPECT_EQ(dac({pcm_setting(1, 2, 16), pcm_setting(2, 2, 16)}, {44100}).find(1, 2, 44100), std::nullopt)
        << "the equal later setting is never chosen";
}

}  // namespace
}  // namespace uac2::caps
