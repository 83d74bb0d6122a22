// The native-DSD check on the simulated DAC through the real helper, opened, played and
// answered through the core's C interface as the front end does: the tone that reaches the
// DAC is the test tone packed for the word order under test, byte for byte, first in one
// order and, after "noise", in the other; "clean" confirms the model with that order.

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include <app_core/tone.hpp>
#include <dsd_codec/pack.hpp>
#include <gtest/gtest.h>

#include "road.hpp"

namespace system_test {
namespace {

using dsd_codec::dsd_silence;

// The check's tone as the DAC gets it in that word order: `size` wire bytes.
Bytes tone_on_the_wire(std::uint32_t word_rate, const dsd_codec::pack::Wire& wire, std::size_t size) {
    app_core::tone::Tone tone(word_rate);
    dsd_codec::pack::Packer packer(wire);
    Bytes normalised(size), out;
    tone.fill(normalised);
    packer.push(normalised, out);
    return out;
}

std::size_t past_silence(std::span<const std::uint8_t> bytes, std::size_t at) {
    while (at < bytes.size() && bytes[at] == dsd_silence) ++at;
    return at;
}

class Check : public OnTheRoad {
protected:
    // Sends a check word until the view shows the check where `reached` holds: an answer
    // counts only once the tone has begun, 1.2 s after Play.
    std::optional<Json> answer_until(const std::string& word, const std::function<bool(const Json&)>& reached) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            road->core->send("check " + word);
            if (auto view = views().wait_for(reached, 1s)) return view;
        }
        return std::nullopt;
    }

    static std::function<bool(const Json&)> titled(const std::string& title) {
        return [title](const Json& view) { return view["check"].is_object() && view["check"]["title"] == title; };
    }

    // The answers are offered once the tone has begun, which may be well after the play on
    // a busy machine: let it sound a while from then.
    void let_the_tone_sound() {
        const auto answers_offered = [](const Json& view) {
            if (!view["check"].is_object()) return false;
            for (const auto& button : view["check"]["buttons"]) {
                if (button["action"] == "clean") return true;
            }
            return false;
        };
        ASSERT_TRUE(views().wait_for(answers_offered));
        std::this_thread::sleep_for(1s);
    }
};

TEST_F(Check, TheToneOfEachWordOrderReachesTheDacExactlyAndCleanConfirmsTheModel) {
    // The session opens a check only once its own refresh knows the DAC: then the player
    // is offered its formats.
    ASSERT_TRUE(player().wait_for_sink(true));
    road->core->send("check open");
    const auto ready = views().wait_for(titled("Before we start"));
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["state"], "checking");
    EXPECT_EQ((*ready)["dsd_on"], false);

    road->core->send("check play");
    const auto listening = views().wait_for(titled("What do you hear?"));
    ASSERT_TRUE(listening);
    EXPECT_EQ((*listening)["check"]["listening"], true);
    ASSERT_NO_FATAL_FAILURE(let_the_tone_sound());
    ASSERT_TRUE(answer_until("noise", titled("Let's try the other setting")));

    road->core->send("check play");
    ASSERT_TRUE(views().wait_for(titled("What do you hear?")));
    ASSERT_NO_FATAL_FAILURE(let_the_tone_sound());
    const auto accepted = answer_until("clean", titled("Native DSD is on"));
    ASSERT_TRUE(accepted);
    EXPECT_EQ((*accepted)["confirmed"], "1209:7a51:0100:le");
    EXPECT_EQ((*accepted)["dsd_on"], true);
    road->core->send("check close");
    ASSERT_TRUE(views().wait_for([](const Json& view) { return view["check"].is_null(); }));

    // Each play is a stream of its own at the DAC's highest DSD rate up to DSD256: silence
    // until the tone begins, the tone, the silence of its stop.
    const auto dac = simulated_dac();
    const auto format = dac.check_format();
    ASSERT_TRUE(format);
    const auto word_rate = format->rate / 32;
    EXPECT_EQ(word_rate, 352800u);
    const auto heard = road->helper.finish();
    const std::span<const std::uint8_t> bytes(heard.recording().bytes);
    std::size_t at = 0;
    for (const dsd_codec::pack::Wire wire : {dsd_codec::pack::Wire{dsd_codec::pack::DsdU32Be{}},
                                             dsd_codec::pack::Wire{dsd_codec::pack::DsdU32Le{}}}) {
        const auto name = dsd_codec::pack::display_name(wire);
        const auto begins = past_silence(bytes, at);
        ASSERT_LT(begins, bytes.size()) << name << ": no tone";
        // Each stream's second of silence, at least, before its tone.
        EXPECT_GE(begins - at, std::size_t{8} * word_rate) << name;
        const auto expected = tone_on_the_wire(word_rate, wire, bytes.size() - begins);
        ASSERT_NE(expected.front(), dsd_silence) << name;
        const auto sounded = static_cast<std::size_t>(
            std::ranges::mismatch(bytes.subspan(begins), expected).in1 - (bytes.begin() + static_cast<std::ptrdiff_t>(begins)));
        EXPECT_GT(sounded, std::size_t{8} * word_rate / 10) << name << ": less than a tenth of a second of the tone";
        ASSERT_LT(begins + sounded, bytes.size()) << name;
        EXPECT_EQ(bytes[begins + sounded], dsd_silence) << name << ": the tone differs from byte " << sounded;
        at = begins + sounded;
    }
    EXPECT_EQ(past_silence(bytes, at), bytes.size()) << "more than two tones";
}

}  // namespace
}  // namespace system_test
