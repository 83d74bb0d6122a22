/*
 * Checks two rules of a subscription: how a TIMEOUT header becomes a number of seconds, and what
 * form a new subscription identifier has.
 */
#include <upnp_renderer/events/sid.hpp>
#include <upnp_renderer/events/timeout.hpp>

#include <gtest/gtest.h>

#include <set>

namespace upnp_renderer::events {
namespace {

TEST(Timeout, Table) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint32_t seconds;
    };
    // A number that parses is held between 60 and 1800, so 30 gives 60 and 3600 gives 1800. One
    // plus sign and leading zeros are accepted. A header that is absent or malformed gives 1800
    // and not an error, and so does a number too large for 64 bits.
    const Case cases[] = {
        {std::nullopt, 1800},
        {"Second-30", 60},
        {"Second-0", 60},
        {"Second-60", 60},
        {"Second-61", 61},
        {"Second-120", 120},
        {"Second-+120", 120},
        {"Second-0120", 120},
        {"Second-1800", 1800},
        {"Second-3600", 1800},
        {"Second-18446744073709551615", 1800},
        {"Second-18446744073709551616", 1800},  // beyond 64 bits
        {"Second-infinite", 1800},
        {"second-120", 1800},
        {"Second-", 1800},
        {"Second-+", 1800},
        {"Second-++120", 1800},
        {"Second--120", 1800},
        {"Second-12a", 1800},
        {"Second- 120", 1800},
        {"120", 1800},
        {"", 1800},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeout_seconds(c.header), c.seconds) << (c.header ? *c.header : "(absent)");
    }
}

TEST(Sid, IsUuidOfLowerHexAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto sid = new_sid();
        ASSERT_TRUE(sid);
        // 37 is the 5 characters of the prefix and 32 hex digits, with no hyphens. The search
        // below starts at 5 to skip the prefix.
        ASSERT_EQ(sid->size(), 37u);
        EXPECT_TRUE(sid->starts_with("uuid:"));
        EXPECT_EQ(sid->find_first_not_of("0123456789abcdef", 5), std::string::npos) << *sid;
        EXPECT_TRUE(seen.insert(*sid).second) << *sid;
    }
}

}  // namespace
}  // namespace upnp_renderer::events
