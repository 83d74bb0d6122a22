#include "upnp_renderer/address.hpp"

#include "upnp_renderer/ssdp/own_ipv4.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace upnp_renderer {
namespace {

namespace ip = boost::asio::ip;

TEST(IsAmong, AddressRules) {
    const std::vector<ip::address> own = {ip::make_address("10.1.2.3"), ip::make_address("fe80::1"),
                                          ip::make_address("2001:db8::5")};
    struct Case {
        const char* address;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1", true},           // loopback without asking the list
        {"127.5.6.7", true},           // all of 127.0.0.0/8
        {"::1", true},
        {"::ffff:127.0.0.1", true},    // mapped loopback
        {"::ffff:127.9.9.9", true},
        {"10.1.2.3", true},
        {"::ffff:10.1.2.3", true},     // mapped form of an own IPv4 address
        {"10.1.2.4", false},
        {"::ffff:10.1.2.4", false},
        {"fe80::1", true},             // no scope compared
        {"2001:db8::5", true},
        {"2001:db8::6", false},
        {"0.0.0.0", false},
        {"::", false},
        {"::10.1.2.3", false},         // IPv4-compatible is not IPv4-mapped
        {"128.0.0.1", false},
    };
    // A row that fails doesn't stop the others, and the streamed text tells which one it was.
    for (const Case& c : cases) EXPECT_EQ(is_among(ip::make_address(c.address), own), c.own) << c.address;
}

TEST(IsAmong, EmptyListLeavesOnlyLoopback) {
    EXPECT_TRUE(is_among(ip::make_address("127.0.0.2"), {}));
    EXPECT_FALSE(is_among(ip::make_address("10.1.2.3"), {}));
    EXPECT_FALSE(is_among(ip::make_address("0.0.0.0"), {}));
}

TEST(OwnAddresses, ListsLoopbackAndEveryEntryIsOwn) {
    const auto own = own_addresses();
    EXPECT_NE(std::find(own.begin(), own.end(), ip::make_address("127.0.0.1")), own.end());
    for (const ip::address& address : own) EXPECT_TRUE(is_this_computer(address)) << address.to_string();
    EXPECT_FALSE(is_this_computer(ip::make_address("192.0.2.1")));  // documentation range
}

TEST(OwnIpv4, IsTheIpv4EntriesInOrder) {
    std::vector<ip::address_v4> expected;
    for (const ip::address& address : own_addresses())
        if (address.is_v4()) expected.push_back(address.to_v4());
    // Compares element by element, so a missing, extra or reordered entry fails.
    EXPECT_EQ(ssdp::own_ipv4(), expected);
    // Two empty lists would compare equal; this rules that out.
    EXPECT_NE(std::find(expected.begin(), expected.end(), ip::make_address_v4("127.0.0.1")), expected.end());
}

}  // namespace
}  // namespace upnp_renderer
