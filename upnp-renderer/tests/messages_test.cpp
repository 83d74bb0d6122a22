/*
 * These tests compare SSDP messages byte for byte: the announcements built by notify, the replies
 * that answers gives to a search, and whether is_echo knows an announcement as the device's own.
 * Nothing is sent or received; a datagram goes in as bytes and its sender as an endpoint. The
 * expected replies come from the local answer helper, which spells out each header, so a changed
 * order, space or line end fails the test. The helper and the calls under test share the same udn,
 * server text and port, which have to stay in step.
 */
#include <upnp_renderer/ssdp/messages.hpp>

#include <gtest/gtest.h>

namespace upnp_renderer::ssdp {
namespace {

namespace ip = boost::asio::ip;

// The bare id, without the "uuid:" prefix that the messages carry. One search case further down
// spells it out in full, so both must change together.
constexpr std::string_view udn = "5a1f0c2e-0000-4000-8000-00000000beef";

// A view, not a copy: the text must live until the call ends. A temporary string passed as an
// argument does, which is why notify's result can be wrapped directly.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ip::udp::endpoint from(const char* address) { return {ip::make_address(address), 50000}; }

// A system's name and release as uname gives them.
const std::string server = server_text("Linux", "6.1.0-18-amd64");

const std::vector<ip::address> own{ip::make_address("127.0.0.1"), ip::make_address("10.9.8.7"),
                                   ip::make_address("fe80::1")};

// Builds the one reply expected for a target. Port 49494 is fixed in the text and must match the
// port that the tests pass to answers.
std::string answer(std::string_view location_host, std::string_view st, std::string_view usn) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://" + std::string(location_host) +
           ":49494/device.xml\r\nSERVER: Linux/6.1.0-18-amd64 UPnP/1.0 Tessaline/1.0\r\nST: " + std::string(st) +
           "\r\nUSN: " + std::string(usn) + "\r\n\r\n";
}

TEST(Ssdp, TargetsAndUsns) {
    const std::string id = "uuid:" + std::string(udn);
    EXPECT_EQ(targets(udn), (std::vector<std::string>{"upnp:rootdevice", id,
                                                      "urn:schemas-upnp-org:device:MediaRenderer:1",
                                                      "urn:schemas-upnp-org:service:AVTransport:1",
                                                      "urn:schemas-upnp-org:service:RenderingControl:1",
                                                      "urn:schemas-upnp-org:service:ConnectionManager:1"}));
    // The device's own target is its USN as it stands; other targets are appended after "::". So
    // the id does not become "uuid:X::uuid:X".
    EXPECT_EQ(usn(udn, id), id);
    EXPECT_EQ(usn(udn, "upnp:rootdevice"), id + "::upnp:rootdevice");
}

TEST(Ssdp, NotifyIsByteExact) {
    // Port 49495 differs from the 49494 used in the other tests, so a port fixed inside notify
    // would show up. A byebye carries the same CACHE-CONTROL and LOCATION lines as the rest of the
    // format.
    EXPECT_EQ(notify("byebye", ip::make_address_v4("127.0.0.1"), 49495, "upnp:rootdevice", udn, server),
              "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
              "LOCATION: http://127.0.0.1:49495/device.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\n"
              "SERVER: Linux/6.1.0-18-amd64 UPnP/1.0 Tessaline/1.0\r\nUSN: uuid:" +
                  std::string(udn) + "::upnp:rootdevice\r\n\r\n");
}

TEST(Ssdp, SearchForAllGetsSixAnswersInTargetOrder) {
    const auto got = answers(bytes("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                   "MX: 1\r\nST: ssdp:all\r\n\r\n"),
                             from("127.0.0.1"), own, udn, 49494, server);
    // The expected order is taken from targets itself; the literal list is checked in
    // TargetsAndUsns.
    const auto all = targets(udn);
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(got[i], answer("127.0.0.1", all[i], usn(udn, all[i])));
}

struct SearchCase {
    const char* search;
    const char* sender;
    std::vector<std::string> sts;  // the targets answered, in order
};

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, AnswersTheSelectedTargets) {
    const auto& c = GetParam();
    const auto got = answers(bytes(c.search), from(c.sender), own, udn, 49494, server);
    // Must stop the test on a mismatch, since the loop indexes both lists. An empty sts means that
    // no reply at all is expected.
    ASSERT_EQ(got.size(), c.sts.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], answer(c.sender, c.sts[i], usn(udn, c.sts[i])));
    }
}

const std::string self = "uuid:" + std::string(udn);
const std::string renderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

// The answered cases show how loosely the header is read: its name matches in any case, blanks and
// tabs around the value are dropped, a bare line feed ends a line, the first of two ST lines wins,
// and neither MAN nor a final empty line is needed. The refused ones show what stays strict: the
// method and the target value are case-sensitive, a blank before the name or the colon hides the
// ST line, and a single byte that is not UTF-8, here in an unrelated header, discards the whole
// search.
INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    testing::Values(
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n", "127.0.0.1", {"upnp:rootdevice"}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\nst:urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n", "127.0.0.1",
                   {renderer}},
        SearchCase{"M-SEARCH * HTTP/1.1\nsT: \t ssdp:all \t\nST: upnp:rootdevice\n", "10.9.8.7",
                   {"upnp:rootdevice", self, renderer, "urn:schemas-upnp-org:service:AVTransport:1",
                    "urn:schemas-upnp-org:service:RenderingControl:1",
                    "urn:schemas-upnp-org:service:ConnectionManager:1"}},
        SearchCase{("M-SEARCH * HTTP/1.1\r\nST: uuid:5a1f0c2e-0000-4000-8000-00000000beef\r\n\r\n"), "127.0.0.1",
                   {self}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\nMX: 3\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\n", "127.0.0.1",
                   {"urn:schemas-upnp-org:service:AVTransport:1"}},
        // Not ours to answer:
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST: UPNP:ROOTDEVICE\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\n ST: ssdp:all\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST :ssdp:all\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "10.9.8.6", {}},   // not this computer
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "127.0.0.2", {}},  // not a listed address
        SearchCase{"m-search * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"NOTIFY * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nX: \xFF\r\n\r\n", "127.0.0.1", {}},
        SearchCase{"M-SEARCH *", "127.0.0.1", {}}));

TEST(Ssdp, EchoIsOurAnnouncementFromARealInterface) {
    const auto alive = notify("alive", ip::make_address_v4("10.9.8.7"), 49494, self, udn, server);
    // The same bytes are an echo or not depending on the sender: a loopback sender, IPv4 or IPv6,
    // does not count, as it would not show that a real interface carried the announcement.
    EXPECT_TRUE(is_echo(bytes(alive), from("10.9.8.7"), udn));
    EXPECT_FALSE(is_echo(bytes(alive), from("127.0.0.1"), udn));
    EXPECT_FALSE(is_echo(bytes(alive), from("::1"), udn));
    // Only the USN line of the device's own target is looked for.
    const auto root = notify("alive", ip::make_address_v4("10.9.8.7"), 49494, "upnp:rootdevice", udn, server);
    EXPECT_FALSE(is_echo(bytes(root), from("10.9.8.7"), udn));
    EXPECT_FALSE(is_echo(bytes(notify("alive", ip::make_address_v4("10.9.8.7"), 49494, "uuid:other", "other", server)),
                         from("10.9.8.7"), udn));
    // The USN line is the right one, but the message is a search and not a NOTIFY.
    EXPECT_FALSE(is_echo(bytes("M-SEARCH * HTTP/1.1\r\nUSN: " + self + "\r\n"), from("10.9.8.7"), udn));
}

}  // namespace
}  // namespace upnp_renderer::ssdp
