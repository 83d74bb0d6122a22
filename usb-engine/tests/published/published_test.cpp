// What the kernel publishes of a DAC, read as the kernel writes it, and every other text
// refused: the sound driver's stream list and mixer units, the sysfs descriptor split.

#include "usb_engine/published.hpp"

#include <gtest/gtest.h>

#include "uac2/testing/builder.hpp"

namespace usb_engine::published {
namespace {

// A stream file as snd-usb-audio writes it, with `rates` after each playback setting's
// "Rates:".
std::string stream_file(const std::vector<std::string>& rates, const std::string& capture_rates = "") {
    std::string text = "Simulated DAC at usb-0000:00:14.0-1, high speed : USB Audio\n\nPlayback:\n  Status: Stop\n";
    // Each entry of `rates` becomes one alternate setting of interface 1, numbered from 1 in list
    // order: {"44100, 48000", "96000"} gives Altset 1 with two rates and Altset 2 with one. The
    // entry goes in unchecked, so a case can put any malformed text after "Rates:".
    int alternate = 1;
    for (const auto& line : rates) {
        text += "  Interface 1\n    Altset " + std::to_string(alternate++) +
                "\n    Format: S32_LE\n    Channels: 2\n    Endpoint: 0x01 (1 OUT) (ASYNC)\n    Rates: " + line +
                "\n    Data packet interval: 125 us\n    Bits: 32\n";
    }
    // An empty `capture_rates` leaves out the whole section, heading included, so a file without
    // capture can't be mistaken for one whose capture setting lists no rates.
    if (!capture_rates.empty()) {
        text += "\nCapture:\n  Status: Stop\n  Interface 2\n    Altset 1\n    Format: S24_3LE\n    Rates: " +
                capture_rates + "\n";
    }
    return text;
}

// One stream text and the whole outcome expected of it: either the subranges in the order the text
// gives them, or the error. Comparing whole `std::expected` values also catches a list returned
// where an error belongs.
struct StreamsCase {
    const char* name;
    std::string text;
    std::expected<std::vector<Subrange>, StreamsError> read;
};

class Streams : public testing::TestWithParam<StreamsCase> {};

TEST_P(Streams, ReadAsTheDriverWritesThem) { EXPECT_EQ(read_streams(GetParam().text), GetParam().read); }

const auto no_playback = std::unexpected(StreamsError::NoPlayback);
const auto garbled = std::unexpected(StreamsError::Garbled);
using Ranges = std::vector<Subrange>;

// A discrete rate is a subrange with equal ends and resolution 0, so "44100, 48000" gives {44100,
// 44100, 0} and {48000, 48000, 0}. A playback section without rates is an empty list, while a text
// without the section is NoPlayback. One unreadable entry makes the whole text Garbled, even when
// another setting read well.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Streams,
    testing::Values(
        StreamsCase{"rates_of_every_setting", stream_file({"44100, 48000", "96000"}),
                    Ranges{{44100, 44100, 0}, {48000, 48000, 0}, {96000, 96000, 0}}},
        StreamsCase{"continuous_range_is_the_subrange_of_resolution_1", stream_file({"44100 - 96000 (continuous)"}),
                    Ranges{{44100, 96000, 1}}},
        StreamsCase{"capture_rates_left_out", stream_file({"48000"}, "8000, 16000"), Ranges{{48000, 48000, 0}}},
        // The driver found no rate: no error here, the DAC has none.
        StreamsCase{"setting_without_rates", stream_file({""}), Ranges{}},
        StreamsCase{"second_file_after_the_first", stream_file({"44100"}, "8000") + "\n" + stream_file({"192000"}),
                    Ranges{{44100, 44100, 0}, {192000, 192000, 0}}},
        StreamsCase{"running_status_lines_pass", "DAC\n\nPlayback:\n  Status: Running\n    Interface = 1\n"
                                                 "    Momentary freq = 44100 Hz (0x5.8333)\n  Interface 1\n"
                                                 "    Rates: 44100\n",
                    Ranges{{44100, 44100, 0}}},
        StreamsCase{"empty_text", "", no_playback},
        StreamsCase{"only_a_header", "Simulated DAC at usb-0000:00:14.0-1, high speed : USB Audio\n", no_playback},
        StreamsCase{"only_capture", "DAC\n\nCapture:\n  Interface 2\n    Rates: 48000\n", no_playback},
        StreamsCase{"rates_outside_any_section", "DAC\n    Rates: 48000\n", no_playback},
        StreamsCase{"word_for_a_rate", stream_file({"44100, fast"}), garbled},
        StreamsCase{"trailing_comma", stream_file({"44100,"}), garbled},
        StreamsCase{"empty_between_commas", stream_file({"44100, , 48000"}), garbled},
        StreamsCase{"negative_rate", stream_file({"-44100"}), garbled},
        StreamsCase{"rate_beyond_an_int", stream_file({"4294967295"}), garbled},
        StreamsCase{"rate_with_a_unit", stream_file({"44100 Hz"}), garbled},
        StreamsCase{"one_good_setting_one_garbled", stream_file({"44100", "96000;192000"}), garbled},
        StreamsCase{"continuous_reversed", stream_file({"192000 - 44100 (continuous)"}), garbled},
        StreamsCase{"continuous_one_end", stream_file({"44100 (continuous)"}), garbled},
        StreamsCase{"continuous_three_ends", stream_file({"44100 - 96000 - 192000 (continuous)"}), garbled},
        StreamsCase{"continuous_past_an_int", stream_file({"44100 - 4294967295 (continuous)"}), garbled}),
    [](const auto& info) { return std::string(info.param.name); });

// The text holds five entries and two come back. An entry that can't be read is dropped by itself:
// it neither fails the whole read nor disturbs the entries before it.
TEST(Mixer, ReadsEachUnitsControlsAndLeavesOutThoseThatDontRead) {
    // Each control is put together from three lines: the unit, then name and index from
    // "Control:", then selector and channel mask from "Info:". Unit 300 comes with id=44, which is
    // 300 - 256, so a reader that cut the number to a byte would let it through as unit 44.
    const std::string text =
        "USB Mixer: usb_id=0x12097a51, ctrlif=0, ctlerr=0\nCard: Simulated DAC\n"
        "  Unit: 2\n    Control: name=\"PCM Playback Volume\", index=0\n"
        "    Info: id=2, control=2, cmask=0x3, channels=2, type=\"S16\"\n"
        "  Unit: 2\n    Control: name=\"PCM Playback Switch\", index=1\n"
        "    Info: id=2, control=1, cmask=0x0, channels=1, type=\"INV_BOOLEAN\"\n"
        // Unit beyond a byte, a name without its end, an Info without a selector.
        "  Unit: 300\n    Control: name=\"Big\", index=0\n    Info: id=44, control=2, cmask=0x0\n"
        "  Unit: 3\n    Control: name=\"Open, index=0\n    Info: id=3, control=2, cmask=0x0\n"
        "  Unit: 4\n    Control: name=\"No selector\", index=0\n    Info: id=4, cmask=0x0\n";
    // Both entries belong to unit 2 and stay separate, told apart by selector: 2 for the volume, 1
    // for the switch. The mask 0x3 is kept as the text gives it.
    EXPECT_EQ(read_mixer(text), (std::vector<Control>{{2, 2, 0x3, "PCM Playback Volume", 0},
                                                      {2, 1, 0x0, "PCM Playback Switch", 1}}));
}

// `index` counts configurations by their place after the device descriptor, from 0. An empty
// `configuration` means that the split has to refuse the bytes.
struct SplitCase {
    const char* name;
    std::vector<std::uint8_t> descriptors;
    std::uint8_t index;
    std::optional<std::vector<std::uint8_t>> configuration;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, TakesOneConfigurationWhole) {
    EXPECT_EQ(configuration(GetParam().descriptors, GetParam().index), GetParam().configuration);
}

// A USB device descriptor is 18 bytes long, and 0x12 is 18, so the first byte also reads as the
// right length. The other bytes carry no meaning here.
const std::vector<std::uint8_t> device(18, 0x12);
const std::vector<std::uint8_t> first = uac2::testing::configuration(uac2::testing::typical());
// The smallest configuration there can be: a 9-byte header whose total length is 9, with no
// interfaces. Its configuration value is 2 while its index is 1, so a split that went by value
// instead of place would miss it.
const std::vector<std::uint8_t> second = {9, 2, 9, 0, 0, 2, 0, 0x80, 50};

// Lays the parts end to end without padding, the way sysfs gives the device descriptor followed by
// its configurations.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Rewrites wTotalLength, low byte first, in a copy of the descriptor: 300 is 0x012C and is stored
// as 0x2C, 0x01. The argument must hold at least four bytes.
std::vector<std::uint8_t> with_total(std::vector<std::uint8_t> configuration, std::uint16_t total) {
    configuration[2] = static_cast<std::uint8_t>(total);
    configuration[3] = static_cast<std::uint8_t>(total >> 8);
    return configuration;
}

// The refused cases each sit at a limit: 17 bytes is one short of a device descriptor, size() + 1
// claims one byte more than is there, a total of 3 is less than the 9-byte header, and {9, 2, 9}
// ends before the high byte of the total.
INSTANTIATE_TEST_SUITE_P(
    Sysfs, Split,
    testing::Values(SplitCase{"first", joined({device, first, second}), 0, first},
                    SplitCase{"second", joined({device, first, second}), 1, second},
                    SplitCase{"no_such_index", joined({device, first}), 1, std::nullopt},
                    SplitCase{"shorter_than_a_device_descriptor", std::vector<std::uint8_t>(17, 0), 0, std::nullopt},
                    SplitCase{"total_past_the_end",
                              joined({device, with_total(first, static_cast<std::uint16_t>(first.size() + 1))}), 0,
                              std::nullopt},
                    SplitCase{"total_below_its_header", joined({device, with_total(first, 3)}), 0, std::nullopt},
                    SplitCase{"header_cut_short", joined({device, {9, 2, 9}}), 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace usb_engine::published
