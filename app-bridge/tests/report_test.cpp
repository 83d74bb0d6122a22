/*
 * Compares the report's text with whole expected texts, which pins the order of its lines, their
 * spacing and the final line break. model() supplies a DAC with fixed ids and counting() a
 * descriptor with predictable bytes; each case adds check answers, a volume range and the
 * confirmed models. A second test covers the edges of the id format and an empty header.
 */
#include <app_bridge/app/report.hpp>

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app_bridge::app {
namespace {

using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using helper_link::message::DacInfo;
using upnp_renderer::transport::VolumeRange;

// Each byte equals its index, so a row of the hex dump shows its own offset; past 255 the values
// wrap to 0.
std::vector<std::uint8_t> counting(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// The ids are short and hold letters, so the texts show both padding and lower case: 0x1A becomes
// 001a and 0x2B0 becomes 02b0.
DacInfo model(std::string name, std::vector<std::uint32_t> rates, std::vector<std::uint8_t> descriptor) {
    return DacInfo{.vendor_id = 0x1A, .product_id = 0x2B0, .release = 0x1234, .name = std::move(name),
                   .descriptor = std::move(descriptor), .rates = std::move(rates)};
}

struct Golden {
    std::string name;
    DacInfo dac;
    Answers answers;
    std::optional<VolumeRange> volume;
    std::string confirmed;
    std::string text;
};

TEST(Report, GoldenTexts) {
    const std::string header = "Tessaline 1.0 report\nLinux 6.1";
    // Descriptor lengths probe the rows of 32 bytes: 70 bytes give rows of 32, 32 and 6, and 32
    // bytes give one row with no empty one after it. Answers 0, 1 and 2 read as clean tone, noise
    // and nothing. In the last name, tab, line breaks, 0x7f and U+009F each become a space, while
    // U+00A0 and ö stay. Its literal is split because a D right after \x7f would be read as
    // another hex digit.
    const std::vector<Golden> cases = {
        {"two_clocks_answers_and_a_range",
         model("Test DAC", {44100, 48000}, counting(70)),
         {{DsdU32Le{}, 1}, {DsdU32Be{}, 0}},
         VolumeRange{-127.5f, 0.0f},
         "001a:02b0:1234:be",
         "Tessaline 1.0 report\nLinux 6.1\n\nDAC: Test DAC\nUSB: 001a:02b0, firmware 1234\nClocks: 44100 48000\n"
         "Volume: -127.5 to 0 dB\nCheck: DSD_U32_LE noise, DSD_U32_BE clean tone\nRemembered: DSD_U32_BE\n\n"
         "USB description:\n"
         "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
         "20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f\n"
         "40 41 42 43 44 45\n"},
        {"no_clocks_no_range_no_check_not_remembered",
         model("Test DAC", {}, counting(3)),
         {},
         std::nullopt,
         "0abc:0def:0100:le",
         "Tessaline 1.0 report\nLinux 6.1\n\nDAC: Test DAC\nUSB: 001a:02b0, firmware 1234\nClocks: \n"
         "Volume: none\nCheck: not done\nRemembered: nothing\n\nUSB description:\n00 01 02\n"},
        {"an_answer_of_nothing_and_a_little_endian_model",
         model("Test DAC", {96000}, counting(32)),
         {{DsdU32Be{}, 2}},
         VolumeRange{-0.25f, 6.0f},
         "001a:02b0:1234:le",
         "Tessaline 1.0 report\nLinux 6.1\n\nDAC: Test DAC\nUSB: 001a:02b0, firmware 1234\nClocks: 96000\n"
         "Volume: -0.25 to 6 dB\nCheck: DSD_U32_BE nothing\nRemembered: DSD_U32_LE\n\nUSB description:\n"
         "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"},
        {"an_empty_descriptor",
         model("Test DAC", {44100}, {}),
         {},
         std::nullopt,
         "",
         "Tessaline 1.0 report\nLinux 6.1\n\nDAC: Test DAC\nUSB: 001a:02b0, firmware 1234\nClocks: 44100\n"
         "Volume: none\nCheck: not done\nRemembered: nothing\n\nUSB description:\n\n"},
        {"control_characters_in_the_name",
         model("A\tB\nC\x7f" "D\xc2\x9f" "E\xc2\xa0" "F Kopfhörer\r", {}, {}),
         {},
         std::nullopt,
         "",
         "Tessaline 1.0 report\nLinux 6.1\n\nDAC: A B C D E\xc2\xa0" "F Kopfhörer \nUSB: 001a:02b0, firmware 1234\n"
         "Clocks: \nVolume: none\nCheck: not done\nRemembered: nothing\n\nUSB description:\n\n"},
    };
    for (const auto& c : cases) {
        // The confirmed text counts only if its ids match the DAC's: 0abc:0def:0100:le leaves
        // "Remembered: nothing", as an empty text does.
        EXPECT_EQ(write_report(header, c.dac, c.answers, c.volume, uac2::confirmed::Confirmed::parse(c.confirmed)),
                  c.text)
            << c.name;
    }
}

TEST(Report, IdsArePaddedToFourDigitsAndTheHeaderIsKeptAsItIs) {
    // 0x0001 needs three zeros, 0xFFFF none, and 0x0000 must still print four digits.
    DacInfo dac{.vendor_id = 0x0001, .product_id = 0xFFFF, .release = 0x0000, .name = "", .descriptor = {},
                .rates = {}};
    const auto text = write_report("", dac, {}, std::nullopt, {});
    // An empty header still leaves its two line breaks. Only the start is compared, since the
    // cases above cover the rest.
    EXPECT_TRUE(text.starts_with("\n\nDAC: \nUSB: 0001:ffff, firmware 0000\n")) << text;
}

}  // namespace
}  // namespace app_bridge::app
