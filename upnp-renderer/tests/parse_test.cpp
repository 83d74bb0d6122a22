/*
 * Whole request bodies go through parse_action, and the tests check the action name, the arguments
 * in document order, or the SoapError returned. Elements are found by local name and position: the
 * first Body among the root's children, then the first element in it, then that element's child
 * elements as arguments. Many inputs therefore use a plain E as root and leave out namespaces. The
 * value table fixes how an argument's content becomes one string, and the refusal table fixes what
 * makes a body Invalid.
 */
#include <upnp_renderer/soap/parse.hpp>

#include <gtest/gtest.h>

#include <string>

namespace upnp_renderer::soap {
namespace {

// The input is often a temporary that is gone when the caller looks at the result, so the Action
// has to own its strings.
std::expected<Action, SoapError> parse(std::string_view text) {
    return parse_action(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The body is inserted as it is, so callers must escape it themselves.
std::string envelope(std::string_view body) {
    return std::string(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
                       R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)") +
           std::string(body) + "</s:Body></s:Envelope>";
}

TEST(ParseAction, ReadsNameAndArgumentsInOrder) {
    const auto action = parse(envelope(
        R"(<u:SetAVTransportURI xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)"
        R"(<InstanceID> 0 </InstanceID><CurrentURI>http://127.0.0.1/a?x=1&amp;y=2</CurrentURI>)"
        R"(<CurrentURIMetaData>&lt;DIDL-Lite&gt;</CurrentURIMetaData><InstanceID>7</InstanceID>)"
        R"(</u:SetAVTransportURI>)"));
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->name, "SetAVTransportURI");
    // The repeated InstanceID is kept as a fourth entry; get returns the first match and compares
    // names case-sensitively.
    ASSERT_EQ(action->args.size(), 4u);
    EXPECT_EQ(action->args[1].first, "CurrentURI");
    EXPECT_EQ(action->get("InstanceID"), " 0 ");  // the first of two, untrimmed
    EXPECT_EQ(action->get("CurrentURI"), "http://127.0.0.1/a?x=1&y=2");
    EXPECT_EQ(action->get("CurrentURIMetaData"), "<DIDL-Lite>");
    EXPECT_EQ(action->get("instanceid"), std::nullopt);
}

struct ValueCase {
    const char* argument;  // the argument element's content
    const char* value;
};

class ArgumentValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ArgumentValue, IsTheConcatenationOfItsNodes) {
    // The prefix u is declared nowhere here, and the body must still parse: prefixes are stripped,
    // not resolved.
    const auto action = parse(envelope(std::string("<u:Play><A>") + GetParam().argument + "</A></u:Play>"));
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->get("A"), GetParam().value);
}

// Text and CDATA directly in the argument are joined in order, with entities resolved. A comment
// adds its own text, so a<!--note-->b gives "anoteb", while a processing instruction adds nothing.
// A child element adds only its first node, and only if that is text: <b>one<c>deep</c>two</b>
// gives "one", but with <c> first it gives an empty string. The pair \r\n becomes \n, as XML
// prescribes for line ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentValue,
    testing::Values(ValueCase{"", ""}, ValueCase{"plain", "plain"}, ValueCase{"<![CDATA[<a&b>]]>", "<a&b>"},
                    ValueCase{"x<![CDATA[<y>]]>z", "x<y>z"}, ValueCase{"a&amp;b&#65;&#x42;&lt;", "a&bAB<"},
                    ValueCase{"a<!--note-->b", "anoteb"}, ValueCase{"<b>inner</b>tail", "innertail"},
                    ValueCase{"<b>one<c>deep</c>two</b>", "one"}, ValueCase{"<b><c>deep</c>two</b>", ""},
                    ValueCase{"<b><!--c-->t</b>", ""}, ValueCase{"<b>t<!--c-->u</b>", "t"},
                    ValueCase{"a<?pi data?>b", "ab"}, ValueCase{"<b/>x", "x"}, ValueCase{"l1\r\nl2", "l1\nl2"},
                    ValueCase{"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"}));

// Three decoys surround the action: a Play in the Header, a second action after Stop, and a second
// Body. The prefix on x:Body is undeclared and still matches.
TEST(ParseAction, PassesOverHeaderAndTakesTheFirstBody) {
    const auto action = parse(
        "<E><Header><Play/></Header>text<!--c--><x:Body><Stop><A>1</A></Stop><Play/></x:Body>"
        "<Body><Pause/></Body></E>");
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->name, "Stop");
    EXPECT_EQ(action->get("A"), "1");
}

// Read as ISO-8859-1, the bytes C3 A9 would become two characters and four bytes of UTF-8. Getting
// them back unchanged proves that the declaration has no effect. Byte order marks are skipped only
// in front; one after the root is refused in the InvalidBody cases.
TEST(ParseAction, SkipsByteOrderMarksAndIgnoresTheDeclaredEncoding) {
    const std::string body = "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                             "<E><Body><Play><A>\xC3\xA9</A></Play></Body></E>";
    const auto action = parse(body);
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->get("A"), "\xC3\xA9");
}

TEST(ParseAction, OtherChildrenOfTheActionArePassedOver) {
    const auto action = parse("<E><Body>text<Play>ws<!--c--><A>1</A>more<B/></Play></Body></E>");
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->name, "Play");
    ASSERT_EQ(action->args.size(), 2u);
    // An empty element is an argument with an empty value, unlike a missing one, for which get
    // returns nullopt.
    EXPECT_EQ(action->get("B"), "");
}

TEST(ParseAction, TakesTheBodyLimitExactly) {
    std::string body = "<E><Body><Play><A>";
    const std::string tail = "</A></Play></Body></E>";
    // The opening tags take 18 bytes and the tail 22, so max_body - 40 filler bytes bring the
    // document to the limit exactly.
    body.append(max_body - body.size() - tail.size(), 'x');
    body += tail;
    ASSERT_EQ(body.size(), max_body);
    EXPECT_TRUE(parse(body).has_value());
    // Index 20 lies inside the filler, which starts at 18. The document stays well-formed, so its
    // size is the only reason left to refuse it.
    body.insert(body.begin() + 20, 'x');
    EXPECT_EQ(parse(body).error(), SoapError::TooLarge);
}

class InvalidBody : public testing::TestWithParam<const char*> {};

TEST_P(InvalidBody, IsRefused) { EXPECT_EQ(parse(GetParam()).error(), SoapError::Invalid); }

// A DOCTYPE is refused even when it declares no entity. The byte cases each break UTF-8 in another
// way: C3 lacks its continuation byte, ED A0 80 encodes a surrogate, and C0 AF is a longer form of
// a one-byte character.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidBody,
    testing::Values("", "not xml", "<E><Body><Play></Body></E>",
                    "<!DOCTYPE E><E><Body><Play/></Body></E>",
                    "<!DOCTYPE E [<!ENTITY x \"y\">]><E><Body><Play><A>&x;</A></Play></Body></E>",
                    "<E><Body><Play><A>&undefined;</A></Play></Body></E>",
                    "<E><Body><Play/></Body></E><E/>",                      // two roots
                    "<E><Header/></E>",                                     // no Body
                    "<E><Body>text only</Body><Body><Play/></Body></E>",    // the first Body has no action
                    "<E><X><Body><Play/></Body></X></E>",                   // Body is not a child of the root
                    "<Body><Play/></Body>",                                 // the root itself is not looked at
                    "<E><Body><Play><A>\xC3\x28</A></Play></Body></E>",     // not UTF-8
                    "<E><Body><Play><A>\xED\xA0\x80</A></Play></Body></E>", // a surrogate
                    "<E><Body><Play><A>\xC0\xAF</A></Play></Body></E>",     // overlong
                    "<E><Body><Play/></Body></E>\xEF\xBB\xBF"));

TEST(SoapError, DisplayTexts) {
    EXPECT_EQ(text(SoapError::TooLarge), "request too large");
    EXPECT_EQ(text(SoapError::Invalid), "not a valid SOAP request");
}

}  // namespace
}  // namespace upnp_renderer::soap
