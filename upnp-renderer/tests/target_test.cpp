/*
 * Tables of URLs go through `Target::parse`, which either refuses a URL or gives the address, port
 * and request path to fetch it from. Hosts are accepted only as literal addresses, either loopback
 * or one of this machine's own. The big table passes its own address list, so its results don't
 * depend on the network setup, while the second test lets the parser use the system's addresses.
 * The last test turns parsed targets back into host text.
 */
#include "upnp_renderer/http/target.hpp"

#include "upnp_renderer/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace upnp_renderer::http {
namespace {

namespace ip = boost::asio::ip;

// One row of the table. A refused row leaves the port and path at 0 and empty, and the loop never
// looks at them.
struct Case {
    std::string url;
    std::optional<std::string> address;  // none: refused
    unsigned short port = 0;
    std::string path_and_query;
};

TEST(TargetParse, UrlTable) {
    const std::vector<ip::address> own = {ip::make_address("10.1.2.3"), ip::make_address("fe80::1")};
    // The row with a NUL byte gives its length, 20, because a string built from the bare literal
    // would end at the NUL and test only "/a".
    const Case cases[] = {
        {"http://127.0.0.1:52100/track.dsf?id=7", "127.0.0.1", 52100, "/track.dsf?id=7"},
        {"http://[::1]/a", "::1", 80, "/a"},
        {"http://127.0.0.1", "127.0.0.1", 80, "/"},
        {"HTTP://127.0.0.1/x", "127.0.0.1", 80, "/x"},  // schemes ignore case
        {"http://127.0.0.1:8000?id=7", "127.0.0.1", 8000, "/?id=7"},  // a query needs a path
        {"http://127.0.0.1?", "127.0.0.1", 80, "/?"},
        {"http://127.0.0.1/a#part", "127.0.0.1", 80, "/a"},  // the fragment is not sent
        {"http://127.0.0.1#part", "127.0.0.1", 80, "/"},
        {"http://127.0.0.1:/a", "127.0.0.1", 80, "/a"},  // an empty port is the default
        {"http://[::ffff:127.0.0.1]:9/a", "::ffff:127.0.0.1", 9, "/a"},
        {"http://[[::1]]:9/a", "::1", 9, "/a"},
        {"http://[127.0.0.1]/a", "127.0.0.1", 80, "/a"},
        {"http://10.1.2.3/x", "10.1.2.3", 80, "/x"},
        {"http://[fe80::1]/x", "fe80::1", 80, "/x"},
        {"http://127.0.0.1/a%20b@c/d?e=f/g?h", "127.0.0.1", 80, "/a%20b@c/d?e=f/g?h"},
        // refused
        {"https://127.0.0.1/x", std::nullopt, 0, ""},
        {"ftp://127.0.0.1/x", std::nullopt, 0, ""},
        {"/x", std::nullopt, 0, ""},
        {"http:/127.0.0.1/x", std::nullopt, 0, ""},
        {"http:127.0.0.1/x", std::nullopt, 0, ""},
        {"http:///x", std::nullopt, 0, ""},
        {"http://user@127.0.0.1/x", std::nullopt, 0, ""},
        {"http://user:pw@127.0.0.1/x", std::nullopt, 0, ""},
        {"http://localhost/x", std::nullopt, 0, ""},
        {"http://example.com/x", std::nullopt, 0, ""},
        {"http://10.1.2.4/x", std::nullopt, 0, ""},  // not an own address
        {"http://192.0.2.1/x", std::nullopt, 0, ""},
        {"http://0.0.0.0/x", std::nullopt, 0, ""},
        {"http://127.1/x", std::nullopt, 0, ""},  // not a dotted quad
        {"http://[fe80::1%25eth0]/x", std::nullopt, 0, ""},
        {"http://[::1/x", std::nullopt, 0, ""},
        {"http://[::1]x/x", std::nullopt, 0, ""},
        {"http://::1/x", std::nullopt, 0, ""},
        {"http://127.0.0.1:65536/x", std::nullopt, 0, ""},
        {"http://127.0.0.1:8a/x", std::nullopt, 0, ""},
        {"http://127.0.0.1:-1/x", std::nullopt, 0, ""},
        // nothing that could change the request line or add a header
        {"http://127.0.0.1/a b", std::nullopt, 0, ""},
        {"http://127.0.0.1/a\r\nX-Evil: 1", std::nullopt, 0, ""},
        {"http://127.0.0.1/a\nb", std::nullopt, 0, ""},
        {"http://127.0.0.1/a\tb", std::nullopt, 0, ""},
        {std::string("http://127.0.0.1/a\0b", 20), std::nullopt, 0, ""},
        {"http://127.0.0.1/a\x7f", std::nullopt, 0, ""},
        {"http://127.0.0.1/\xc3\xa9", std::nullopt, 0, ""},
        {"http://127.0.0.1/a#b c", std::nullopt, 0, ""},
        {" http://127.0.0.1/a", std::nullopt, 0, ""},
        {"", std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        const auto target = Target::parse(c.url, own);
        if (!c.address) {
            // The message reads the target only when the check fails, and then there is one to
            // read.
            EXPECT_FALSE(target) << c.url << " gave " << target->path_and_query;
            continue;
        }
        // ASSERT ends the test here, since the lines below dereference the target.
        ASSERT_TRUE(target) << c.url;
        // Compared as addresses, not as text, so the spelling of an IPv6 address doesn't matter.
        EXPECT_EQ(target->address.address(), ip::make_address(*c.address)) << c.url;
        EXPECT_EQ(target->address.port(), c.port) << c.url;
        EXPECT_EQ(target->path_and_query, c.path_and_query) << c.url;
    }
}

TEST(TargetParse, ChecksTheSystemsOwnAddresses) {
    EXPECT_TRUE(Target::parse("http://127.0.0.1/x"));
    EXPECT_FALSE(Target::parse("http://192.0.2.1/x"));
    for (const ip::address& address : own_addresses()) {
        // A scoped address prints with a "%" zone, and the table above expects a host with a zone
        // to be refused.
        if (address.is_v6() && address.to_v6().scope_id() != 0) continue;
        // An IPv6 host needs brackets, or its colons would read as the start of a port.
        const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
        EXPECT_TRUE(Target::parse("http://" + host + "/x")) << host;
    }
}

TEST(TargetHost, AlwaysWritesThePort) {
    EXPECT_EQ(Target::parse("http://127.0.0.1:8000")->host(), "127.0.0.1:8000");
    EXPECT_EQ(Target::parse("http://127.0.0.1")->host(), "127.0.0.1:80");
    EXPECT_EQ(Target::parse("http://[::1]/a")->host(), "[::1]:80");
    EXPECT_EQ(Target::parse("http://[::1]:52100/a")->host(), "[::1]:52100");
}

}  // namespace
}  // namespace upnp_renderer::http
