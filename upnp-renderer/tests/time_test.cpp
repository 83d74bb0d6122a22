#include <upnp_renderer/transport/time.hpp>

#include <gtest/gtest.h>

namespace upnp_renderer::transport {
namespace {

TEST(ParseTime, AcceptedTargets) {
    struct Case {
        std::string_view text;
        Duration expected;
    };
    const Case cases[] = {
        {"1:02:03.5", {3723, 500'000'000}},
        {"0:0:75", {75, 0}},
        {"+1:+2:3", {3723, 0}},
        {"0:00:1e2", {100, 0}},
        {"0:00:1E+1", {10, 0}},
        {"0:00:250e-2", {2, 500'000'000}},
        {"0:00:.5", {0, 500'000'000}},
        {"0:00:5.", {5, 0}},
        {"0:00:+7", {7, 0}},
        {"0:00:-0", {0, 0}},
        {"0:00:-0.0e5", {0, 0}},
        {"0:99:00", {5940, 0}},
        {"1193046:0:0", {4294965600, 0}},
        {"0:71582788:15", {4294967280 + 15, 0}},
        {"1193046:28:0", {4294965600 + 1680, 0}},
        // Exact binary ties (1/1024 s is 976562.5 ns) go to the even nanosecond.
        {"0:0:0.0009765625", {0, 976562}},
        {"0:0:0.0029296875", {0, 2929688}},
        // The double nearest to 1.5 ns lies just below the tie, that of 2.5 ns just above.
        {"0:0:1.5e-9", {0, 1}},
        {"0:0:2.5e-9", {0, 3}},
        {"0:0:0.9999999999", {1, 0}},  // rounding carries into the seconds
        {"0:0:1e-400", {0, 0}},
        {"0:0:00000000000000000000000000000001", {1, 0}},
        {"0:0:18446744073709549568", {18446744073709549568u, 0}},  // the largest double below 2^64
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_time(c.text), c.expected) << c.text;
    }
}

TEST(ParseTime, RefusedTargets) {
    for (const std::string_view text :
         {"", "1:2", "1:2:3:4", "-1:0:0", ":1:2", "0::1", "0:0:", "0:0:-1", "0:0:-1e-9", "0:0:inf",
          "0:0:NaN", "0:0:nan", "0:0:infinity", "1193047:0:0", "0:71582789:0", "1193046:29:0",
          "4294967296:0:0", "+:0:0", "++1:0:0", "1 :0:0", " 1:0:0", "0:0:1 ", "0:0:1e", "0:0:1e+",
          "0:0:.", "0:0:1.2.3", "0:0:0x10", "0:0:1,5", "0:0:1e400", "0:0:1e99999999999999999999",
          "0:0:18446744073709551616", "0:0:18446744073709551615",  // rounds to 2^64 as a double
          "1:0:18446744073709549568"}) {
        EXPECT_EQ(parse_time(text), std::nullopt) << text;
    }
}

TEST(FormatTime, Table) {
    EXPECT_EQ(format_time(3725), "1:02:05");
    EXPECT_EQ(format_time(0), "0:00:00");
    EXPECT_EQ(format_time(360000), "100:00:00");
    EXPECT_EQ(format_time(59), "0:00:59");
    EXPECT_EQ(format_time(18446744073709551615u), "5124095576030431:00:15");
}

TEST(StatedDuration, FromMetadataText) {
    const auto duration = [](std::string metadata) {
        return Track{"http://127.0.0.1/t", std::move(metadata)}.stated_duration();
    };
    EXPECT_EQ(duration("<DIDL-Lite><item><res protocolInfo=\"http-get:*:audio/dsf:*\" "
                       "duration=\"0:03:25.000\">http://x</res><res duration=\"1:00:00\"/></item>"),
              (Duration{205, 0}));
    EXPECT_EQ(duration("<DIDL-Lite><item><res>http://x</res></item></DIDL-Lite>"), std::nullopt);
    EXPECT_EQ(duration("<res duration=\"abc\">"), std::nullopt);
    EXPECT_EQ(duration(""), std::nullopt);
    // No closing quote: the rest of the text is the value.
    EXPECT_EQ(duration("x duration=\"0:00:07"), (Duration{7, 0}));
    // The attribute needs the space before it, and is matched exactly.
    EXPECT_EQ(duration("<res xduration=\"0:00:07\">"), std::nullopt);
    EXPECT_EQ(duration("<res Duration=\"0:00:07\">"), std::nullopt);
    // Malformed metadata is just text.
    EXPECT_EQ(duration("<<< duration=\"0:01:00\" &&&"), (Duration{60, 0}));
}

}  // namespace
}  // namespace upnp_renderer::transport
