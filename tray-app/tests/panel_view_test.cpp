/*
 * Checks how the core's JSON text is decoded into a PanelView, which texts are refused, and how
 * snake-case keys map to field names. Most tests start from one complete JSON view, alter it,
 * write it out with dump() and decode that text, so the decoder sees the same kind of input as
 * from the core. Accepted changes are compared with an equally changed expected view; refused ones
 * are compared by the kind of failure and the path where it arose. The JSON type keeps keys in
 * insertion order, which the tests on repeated keys and on the first failure rely on.
 */
#include "tray_app/model/panel_view.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tray_app {
namespace {

using Json = nlohmann::ordered_json;
using Kind = ViewDecodeError::Kind;

// A view as the core writes it, with a check dialogue of two buttons.
Json coreView() {
    // The adjacent raw strings join into one text. It holds escaped quotes, a tab and a non-ASCII
    // letter, so string handling is tested by every test that uses this view. One button has a
    // detail and the other has null, which covers both forms of the optional field.
    return Json::parse(R"({"state":"checking","dac":"ACME \"One\"\tDAC é","status":"Checking, DAC in use",)"
                       R"("title":"Checking your DAC","text":"Answer in the window that is open.","held":true,)"
                       R"("button":"check_dsd","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
                       R"("lowest_buffer_ms":64,"clock":"44.1 kHz","limits":"DSD256 and PCM 384 kHz",)"
                       R"("notify":null,"check":{"title":"What do you hear?","text":"The tone is quiet.",)"
                       R"("buttons":[{"action":"clean","label":"Clean tone","detail":"A steady whistle"},)"
                       R"({"action":"stop","label":"Stop","detail":null}],"listening":true},)"
                       R"("can_check":true,"dsd_on":false,"confirmed":"2d87:c002:0100:be"})");
}

PanelView expectedView() {
    // The counterpart of coreView(), field for field: a change to one needs the same change in the
    // other, or the tests built on the pair fail together. A JSON null becomes an empty optional.
    return PanelView{
        .state = PanelView::State::checking,
        .dac = QString::fromUtf8("ACME \"One\"\tDAC é"),
        .status = "Checking, DAC in use",
        .title = "Checking your DAC",
        .text = "Answer in the window that is open.",
        .held = true,
        .button = PanelView::Button::checkDsd,
        .bitPerfect = false,
        .quality = "Bit-perfect",
        .faults = 0,
        .lowestBufferMs = 64,
        .clock = "44.1 kHz",
        .limits = "DSD256 and PCM 384 kHz",
        .notify = std::nullopt,
        .check =
            CheckView{
                .title = "What do you hear?",
                .text = "The tone is quiet.",
                .buttons = {{CheckView::Action::clean, "Clean tone", QString("A steady whistle")},
                            {CheckView::Action::stop, "Stop", std::nullopt}},
                .listening = true,
            },
        .canCheck = true,
        .dsdOn = false,
        .confirmed = "2d87:c002:0100:be",
    };
}

TEST(PanelViewDecoding, TheCoresViewDecodesFieldByField) {
    const auto decoded = decodePanelView(coreView().dump());
    ASSERT_TRUE(decoded) << decoded.error().text();
    // Compares whole views, so a field that decodes to the wrong value fails even if no test names
    // it.
    EXPECT_EQ(*decoded, expectedView());
}

// A change to the core's view and the view it should give: the expected one changed the
// same way.
struct Accepted {
    // Also becomes the name of the test case, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    std::function<void(Json&)> change;
    // Does nothing where the change must make no difference, as with unknown keys or an absent key
    // that was null before.
    std::function<void(PanelView&)> expect;
};

class AcceptedViews : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedViews, Decode) {
    // Both views are made afresh for each case, so changes never add up from one case to the next.
    Json json = coreView();
    GetParam().change(json);
    PanelView expected = expectedView();
    GetParam().expect(expected);
    const auto decoded = decodePanelView(json.dump());
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, expected);
}

// Optional fields may be null or absent, and unknown keys are ignored at both levels. Keys match
// after conversion from snake case, so LOWEST_BUFFER_MS and bit__perfect still find their fields,
// and a key already in camel case passes unchanged. When can_check and canCheck are both present,
// the later one wins; the added key comes last because the JSON type appends it.
const Accepted accepted[] = {
    {"NotifyAbsent", [](Json& j) { j.erase("notify"); }, [](PanelView&) {}},
    {"NotifyText", [](Json& j) { j["notify"] = "Too high. Set it lower."; },
     [](PanelView& v) { v.notify = "Too high. Set it lower."; }},
    {"CheckNull", [](Json& j) { j["check"] = nullptr; }, [](PanelView& v) { v.check.reset(); }},
    {"CheckAbsent", [](Json& j) { j.erase("check"); }, [](PanelView& v) { v.check.reset(); }},
    {"DetailAbsent", [](Json& j) { j["check"]["buttons"][0].erase("detail"); },
     [](PanelView& v) { v.check->buttons[0].detail.reset(); }},
    {"NoButtons", [](Json& j) { j["check"]["buttons"] = Json::array(); },
     [](PanelView& v) { v.check->buttons.clear(); }},
    {"ExtraKeys", [](Json& j) { j["volume"] = {1, 2}; j["check"]["extra"] = nullptr; }, [](PanelView&) {}},
    {"LargestCounters",
     [](Json& j) {
         // Parsed from text, so the JSON library picks the number type itself, as it does for a
         // number that arrives in a view. The value is 2^64 - 1, the top of the field's range.
         j["faults"] = Json::parse("18446744073709551615");
         j["lowest_buffer_ms"] = Json::parse("9007199254740993");  // 2^53 + 1: a double would lose it
     },
     [](PanelView& v) {
         v.faults = 18446744073709551615u;
         v.lowestBufferMs = 9007199254740993u;
     }},
    {"KeysInCapitals", [](Json& j) { j["LOWEST_BUFFER_MS"] = 7; j.erase("lowest_buffer_ms"); },
     [](PanelView& v) { v.lowestBufferMs = 7; }},
    {"KeysWithDoubledUnderscores", [](Json& j) { j["bit__perfect"] = true; j.erase("bit_perfect"); },
     [](PanelView& v) { v.bitPerfect = true; }},
    {"KeysAlreadyInCamelCase", [](Json& j) { j["dsdOn"] = true; j.erase("dsd_on"); },
     [](PanelView& v) { v.dsdOn = true; }},
    {"LaterOfTwoKeysForOneField", [](Json& j) { j["canCheck"] = false; }, [](PanelView& v) { v.canCheck = false; }},
};

INSTANTIATE_TEST_SUITE_P(, AcceptedViews, ::testing::ValuesIn(accepted),
                         [](const auto& info) { return std::string(info.param.name); });

// A text and the failure it must give.
struct Refused {
    const char* name;
    // A function instead of a string, so that the text is built when its test runs and not while
    // the table is being initialised.
    std::function<std::string()> text;
    Kind kind;
    // The path to the failing value, with dots between keys, positions in brackets counted from 0,
    // and keys in the core's spelling. It is empty when the failure concerns the text as a whole.
    const char* where;
};

// Wraps a change to the core's view as a text to decode. The change is captured by value because
// the returned function outlives this call.
std::function<std::string()> changed(std::function<void(Json&)> change) {
    return [change] {
        Json json = coreView();
        change(json);
        return json.dump();
    };
}

// For texts that are not a changed view, mostly because they are not valid JSON or not an object.
std::function<std::string()> raw(std::string text) {
    return [text] { return text; };
}

class RefusedViews : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedViews, FailToDecode) {
    const auto decoded = decodePanelView(GetParam().text());
    // Fatal, because the error may only be read when decoding has failed.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, GetParam().kind) << decoded.error().text();
    EXPECT_EQ(decoded.error().where, GetParam().where);
}

// The kinds divide as follows: a missing required key is missing, a null in its place is
// wrongType, and a string outside the known words is unknownWord. For counters, -1, 2^64, 1.5 and
// even 1.0 are badNumber, while a quoted "64" is wrongType. A key such as dsd_on_ converts to
// dsdOn_ and matches no field, and Faults has no underscore, so its capital stays and the field
// counts as missing.
const Refused refused[] = {
    {"Empty", raw(""), Kind::notJson, ""},
    {"Truncated", raw(R"({"state":"ready")"), Kind::notJson, ""},
    {"TrailingText", [] { return coreView().dump() + " x"; }, Kind::notJson, ""},
    {"NotUtf8",
     [] {
         auto text = coreView().dump();
         // The letter takes two bytes in UTF-8, and both are replaced by bytes that never occur in
         // UTF-8. This is done after dump(), which by default throws on a string that is not valid
         // UTF-8.
         return text.replace(text.find("é"), 2, "\xff\xfe");
     },
     Kind::notJson, ""},
    {"Array", raw("[]"), Kind::wrongType, ""},
    {"Null", raw("null"), Kind::wrongType, ""},
    {"MissingConfirmed", changed([](Json& j) { j.erase("confirmed"); }), Kind::missing, "confirmed"},
    {"MissingFaults", changed([](Json& j) { j.erase("faults"); }), Kind::missing, "faults"},
    {"RequiredNull", changed([](Json& j) { j["dac"] = nullptr; }), Kind::wrongType, "dac"},
    {"TextAsNumber", changed([](Json& j) { j["clock"] = 44100; }), Kind::wrongType, "clock"},
    {"BooleanAsNumber", changed([](Json& j) { j["held"] = 1; }), Kind::wrongType, "held"},
    {"StateInCapitals", changed([](Json& j) { j["state"] = "Ready"; }), Kind::unknownWord, "state"},
    {"StateInCamelCase", changed([](Json& j) { j["state"] = "noHelper"; }), Kind::unknownWord, "state"},
    {"ButtonUnknown", changed([](Json& j) { j["button"] = "open"; }), Kind::unknownWord, "button"},
    {"ActionUnknown", changed([](Json& j) { j["check"]["buttons"][1]["action"] = "Save"; }), Kind::unknownWord,
     "check.buttons[1].action"},
    {"NegativeFaults", changed([](Json& j) { j["faults"] = -1; }), Kind::badNumber, "faults"},
    {"FaultsOf2To64", changed([](Json& j) { j["faults"] = Json::parse("18446744073709551616"); }), Kind::badNumber,
     "faults"},
    {"FractionalFaults", changed([](Json& j) { j["faults"] = 1.5; }), Kind::badNumber, "faults"},
    {"WholeNumberWrittenAsDecimal", changed([](Json& j) { j["faults"] = 1.0; }), Kind::badNumber, "faults"},
    {"FaultsAsText", changed([](Json& j) { j["lowest_buffer_ms"] = "64"; }), Kind::wrongType, "lowest_buffer_ms"},
    {"KeyWithTrailingUnderscore", changed([](Json& j) { j["dsd_on_"] = j["dsd_on"]; j.erase("dsd_on"); }),
     Kind::missing, "dsd_on"},
    {"OneWordKeyInCapitals", changed([](Json& j) { j["Faults"] = 0; j.erase("faults"); }), Kind::missing,
     "faults"},
    {"CheckAsArray", changed([](Json& j) { j["check"] = Json::array(); }), Kind::wrongType, "check"},
    {"CheckWithoutListening", changed([](Json& j) { j["check"].erase("listening"); }), Kind::missing,
     "check.listening"},
    {"ButtonsAsObject", changed([](Json& j) { j["check"]["buttons"] = Json::object(); }), Kind::wrongType,
     "check.buttons"},
    {"ButtonAsNumber", changed([](Json& j) { j["check"]["buttons"][0] = 5; }), Kind::wrongType, "check.buttons[0]"},
    {"ButtonWithoutLabel", changed([](Json& j) { j["check"]["buttons"][0].erase("label"); }), Kind::missing,
     "check.buttons[0].label"},
};

INSTANTIATE_TEST_SUITE_P(, RefusedViews, ::testing::ValuesIn(refused),
                         [](const auto& info) { return std::string(info.param.name); });

// Two faults are planted, the later field with a wrong type and the first field missing. Only the
// missing state may be reported, so the result does not depend on which fault was made first.
TEST(PanelViewDecoding, TheFirstFailureInKeyOrderIsTheOneReported) {
    Json json = coreView();
    json["confirmed"] = 1;
    json.erase("state");
    const auto decoded = decodePanelView(json.dump());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), "the view has no \"state\"");
}

// Each word, put where `place` puts it, decodes to the enumeration's value of the same
// position, which writes back as that word.
template <class E>
void expectWords(std::initializer_list<const char*> words, std::function<Json&(Json&)> place,
                 std::function<E(const PanelView&)> decoded) {
    // The position in the list stands for the enumeration's numeric value: stuck_helper is third,
    // so it must decode to the State with value 2. Reordering the enumerators breaks this, and a
    // new one needs its word added at the same position.
    for (int index = 0; const char* word : words) {
        Json json = coreView();
        // Assigns through the reference that place returns, which changes the JSON object itself.
        place(json) = word;
        const auto view = decodePanelView(json.dump());
        ASSERT_TRUE(view) << word;
        const auto value = static_cast<E>(index++);
        EXPECT_EQ(decoded(*view), value) << word;
        // Checks the opposite direction as well, so reading and writing agree on the spelling.
        EXPECT_EQ(rawValue(value), word);
    }
}

TEST(PanelViewDecoding, EveryEnumerationWordOfTheCoreIsKnown) {
    // The lambdas spell out Json& as their return type; without it they would return a copy, and
    // the assigned word would never reach the view.
    expectWords<PanelView::State>({"setup", "no_helper", "stuck_helper", "wrong_helper", "network", "no_dac",
                                   "checking", "problem", "playing", "paused", "ready"},
                                  [](Json& j) -> Json& { return j["state"]; },
                                  [](const PanelView& v) { return v.state; });
    expectWords<PanelView::Button>({"none", "open_login_items", "open_local_network", "show_how", "check_dsd"},
                                   [](Json& j) -> Json& { return j["button"]; },
                                   [](const PanelView& v) { return v.button; });
    // The word goes into the first button of the check dialogue, which is present in the starting
    // view, so the optional can be read without testing it.
    expectWords<CheckView::Action>({"open", "play", "clean", "noise", "nothing", "stop", "save", "close"},
                                   [](Json& j) -> Json& { return j["check"]["buttons"][0]["action"]; },
                                   [](const PanelView& v) { return v.check->buttons[0].action; });
}

TEST(SnakeCaseConversion, FollowsTheWordsBetweenUnderscores) {
    // Underscores at either end are kept. Between them the first word is put in lower case and
    // each later one gets a capital first letter, so ALL_CAPS gives allCaps; empty words vanish,
    // so a__b gives aB. A key with no underscore between words is returned as it is, which is why
    // State keeps its capital and __single does not change.
    const std::pair<const char*, const char*> cases[] = {
        {"lowest_buffer_ms", "lowestBufferMs"},
        {"can_check", "canCheck"},
        {"state", "state"},
        {"State", "State"},
        {"bitPerfect", "bitPerfect"},
        {"ALL_CAPS", "allCaps"},
        {"Bit_PERFECT", "bitPerfect"},
        {"a__b", "aB"},
        {"_leading_key", "_leadingKey"},
        {"trailing_key__", "trailingKey__"},
        {"__single", "__single"},
        {"___", "___"},
        {"", ""},
    };
    for (const auto& [key, field] : cases) EXPECT_EQ(convertFromSnakeCase(key), field) << key;
}

}  // namespace
}  // namespace tray_app
