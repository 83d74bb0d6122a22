// Discovery and the refusal of other machines, in network namespaces of the
// test's own (needs root; skipped without it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/netns.hpp"
#include <upnp_renderer/ssdp/run.hpp>
#include <util/testing/process.hpp>

namespace upnp_renderer {
namespace {

using namespace std::chrono_literals;
using testing::Namespaces;

// Has to equal the identifier the renderer fixture announces. It is spelled out again in `targets`
// and in the expected output of the gssdp-discover test, so all three change together.
constexpr std::string_view udn = "5a1f0c2e-0000-4000-8000-00000000beef";

// The order counts: expected replies and announcements are built by walking this list and compared
// as sequences, so it must match the order in which the renderer sends.
const std::vector<std::string> targets{"upnp:rootdevice",
                                       "uuid:5a1f0c2e-0000-4000-8000-00000000beef",
                                       "urn:schemas-upnp-org:device:MediaRenderer:1",
                                       "urn:schemas-upnp-org:service:AVTransport:1",
                                       "urn:schemas-upnp-org:service:RenderingControl:1",
                                       "urn:schemas-upnp-org:service:ConnectionManager:1"};

// The bare device identifier is its own USN; any other target is appended after "::", as in
// "uuid:...::upnp:rootdevice". Without the first case the identifier would appear twice.
std::string usn_of(const std::string& target) {
    const std::string own = "uuid:" + std::string(udn);
    return target == own ? own : own + "::" + target;
}

// What players read in SERVER: the name and release of the system the test runs on.
std::string running_system() {
    // Read at run time because the kernel release differs between machines.
    utsname system{};
    if (::uname(&system) != 0) return "uname failed";
    return std::string(system.sysname) + "/" + system.release + " UPnP/1.0 Tessaline/1.0";
}

// `address` is the one the announcement is sent from, so the same target yields a different
// LOCATION on each interface. The goodbye carries the same headers as the alive message and
// differs only in NTS.
std::string notify(std::string_view address, std::string_view sub_type, const std::string& target) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://" +
           std::string(address) + ":49494/device.xml\r\nNT: " + target + "\r\nNTS: ssdp:" + std::string(sub_type) +
           "\r\nSERVER: " + running_system() + "\r\nUSN: " + usn_of(target) + "\r\n\r\n";
}

// The reply repeats the target in ST, and `address` is where the searcher can reach the
// description.
std::string answer(std::string_view address, const std::string& target) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://" + std::string(address) +
           ":49494/device.xml\r\nSERVER: " + running_system() + "\r\nST: " + target + "\r\nUSN: " +
           usn_of(target) + "\r\n\r\n";
}

// ssdp:all asks for everything at once, so one such search is answered by one datagram for each
// entry of `targets`.
constexpr std::string_view search_all =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";

// Takes the port in host order. Port 0 leaves the choice to the kernel, which suits the searching
// sockets.
sockaddr_in endpoint(const char* address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

struct Datagram {
    std::string text;
    std::string from;
    // Stays -1 when no time-to-live came with the datagram, which keeps that apart from a real 0.
    int ttl = -1;
};

// A UDP socket in a namespace, bound to the address and port.
class Udp {
public:
    // A socket stays in the namespace it was created in, so the later calls work from the test's
    // own namespace. The reuse options must be set before bind, as the listener shares port 1900
    // with the renderer. IP_RECVTTL makes the kernel attach the time-to-live that receive() reads.
    Udp(const std::string& ns, const char* address, std::uint16_t port) : fd_(Namespaces::socket_in(ns, SOCK_DGRAM)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        const auto at = endpoint(address, port);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~Udp() { ::close(fd_); }

    bool bound() const { return bound_; }

    // Membership belongs to one interface, chosen here by its own address, so a listener on two
    // interfaces has to join twice.
    bool join(const char* interface) {
        ip_mreq request{};
        ::inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
        ::inet_pton(AF_INET, interface, &request.imr_interface);
        return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }

    void send(std::string_view text, const char* address, std::uint16_t port) {
        const auto to = endpoint(address, port);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // What arrives until nothing more comes for `quiet` (for the first datagram,
    // `first`, so that a loaded machine has time to answer at all).
    std::vector<Datagram> receive(std::chrono::milliseconds quiet, std::chrono::milliseconds first = 0ms) {
        std::vector<Datagram> got;
        pollfd p{fd_, POLLIN, 0};
        // The wait is the longer of `first` and `quiet` until something has arrived, then `quiet`
        // after each datagram. With receive(500ms, 5s) a silent renderer costs 5 s, while a burst
        // ends half a second after its last message. With `first` left at 0 the first wait is
        // `quiet` as well, and a timeout gives an empty list.
        while (::poll(&p, 1, static_cast<int>(std::max(got.empty() ? first : quiet, quiet).count())) > 0) {
            char data[2048];
            char control[256];
            sockaddr_in from{};
            iovec io{data, sizeof data};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const auto size = ::recvmsg(fd_, &message, 0);
            if (size < 0) break;
            Datagram datagram{std::string(data, static_cast<std::size_t>(size)), {}, -1};
            char text[INET_ADDRSTRLEN];
            datagram.from = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            // The time-to-live comes as ancillary data beside the payload. It is copied out with
            // memcpy because the data pointer need not be aligned for an int.
            for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                    std::memcpy(&datagram.ttl, CMSG_DATA(c), sizeof(int));
                }
            }
            got.push_back(std::move(datagram));
        }
        return got;
    }

private:
    int fd_;
    bool bound_ = false;
};

std::vector<std::string> texts(const std::vector<Datagram>& datagrams) {
    std::vector<std::string> out;
    for (const auto& d : datagrams) out.push_back(d.text);
    return out;
}

TEST(Server, NamesTheRunningSystemAndItsRelease) {
    EXPECT_EQ(ssdp::this_system_server(), running_system());
    // The comparison above would also hold if both sides were wrong in the same way; this pins the
    // system name itself.
    EXPECT_TRUE(running_system().starts_with("Linux/")) << running_system();
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or fatal failure in SetUp keeps the test body from running, so the tests can use
        // `spaces` without checking it.
        if (!Namespaces::can_create()) GTEST_SKIP() << "needs root to create network namespaces";
        spaces = std::make_unique<Namespaces>();
        ASSERT_TRUE(spaces->ok);
    }

    void start_renderer() {
        renderer = std::make_unique<util::testing::Process>(
            std::vector<std::string>{"ip", "netns", "exec", spaces->renderer, RENDERER_FIXTURE});
        // The fixture prints its port when it is up, so this line doubles as the signal that HTTP
        // connections can be made.
        const auto port = renderer->line(10s);
        ASSERT_EQ(port, "port 49494");
    }

    // The SSDP socket is set up a moment after the HTTP listener: search until it answers.
    void wait_for_ssdp() {
        Udp probe(spaces->renderer, "127.0.0.1", 0);
        // Fifty tries of 100 ms allow about 5 s in all. A search sent before the socket exists is
        // simply lost, hence the repeated sending rather than one long wait.
        for (int attempt = 0; attempt < 50; ++attempt) {
            probe.send("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n", "127.0.0.1", 1900);
            if (!probe.receive(100ms).empty()) return;
        }
        FAIL() << "the SSDP task never answered";
    }

    // Declared before `renderer` and so destroyed after it: the process object goes while the
    // namespaces still exist.
    std::unique_ptr<Namespaces> spaces;
    std::unique_ptr<util::testing::Process> renderer;
};

TEST_F(Discovery, ARealSsdpClientFindsTheRenderer) {
    start_renderer();
    wait_for_ssdp();
    // A separate SSDP implementation has to understand the answers, which comparing them with this
    // test's own strings can't show.
    util::testing::Process discover({"ip", "netns", "exec", spaces->renderer, "gssdp-discover", "-i", "lo", "-n", "3", "-t",
                               "urn:schemas-upnp-org:device:MediaRenderer:1"});
    const auto output = discover.rest(20s);
    EXPECT_EQ(discover.wait(), 0) << output;
    // The run of spaces after "USN:" is the tool's column layout, not part of the renderer's
    // answer.
    EXPECT_NE(output.find("USN:      uuid:5a1f0c2e-0000-4000-8000-00000000beef::"
                          "urn:schemas-upnp-org:device:MediaRenderer:1"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Location: http://127.0.0.1:49494/device.xml"), std::string::npos) << output;
}

TEST_F(Discovery, AnswersSearchesFromThisComputerByteForByte) {
    start_renderer();
    wait_for_ssdp();
    for (const char* address : {"127.0.0.1", Namespaces::renderer_address}) {
        Udp searcher(spaces->renderer, address, 0);
        ASSERT_TRUE(searcher.bound());
        // Both searches go to the loopback address and differ only in the address they come from,
        // yet LOCATION is expected to follow that source address.
        searcher.send(search_all, "127.0.0.1", 1900);
        std::vector<std::string> expected;
        for (const auto& target : targets) expected.push_back(answer(address, target));
        EXPECT_EQ(texts(searcher.receive(500ms, 5s)), expected) << "from " << address;
    }
    Udp searcher(spaces->renderer, "127.0.0.1", 0);
    // The reverse case: sent from loopback to the network address, and the answer still names
    // loopback, so the destination plays no part.
    searcher.send("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n", Namespaces::renderer_address, 1900);
    EXPECT_EQ(texts(searcher.receive(500ms, 5s)), std::vector<std::string>{answer("127.0.0.1", "upnp:rootdevice")});
}

// Announcements go out on every own address with time-to-live 0, are heard back
// (so the unheard flag stays false), and the goodbye follows on cancellation.
TEST_F(Discovery, AnnouncesWithTimeToLiveZeroAndSaysGoodbye) {
    // Bound and joined before the renderer starts, otherwise the first announcements would be
    // missed. The wildcard address is needed because a socket bound to a unicast address doesn't
    // receive multicast on Linux.
    Udp listener(spaces->renderer, "0.0.0.0", 1900);
    ASSERT_TRUE(listener.bound());
    ASSERT_TRUE(listener.join("127.0.0.1"));
    ASSERT_TRUE(listener.join(Namespaces::renderer_address));
    start_renderer();

    std::vector<std::string> alive;
    for (const char* address : {"127.0.0.1", Namespaces::renderer_address}) {
        for (const auto& target : targets) alive.push_back(notify(address, "alive", target));
    }
    const auto heard = listener.receive(1000ms, 5s);
    EXPECT_EQ(texts(heard), alive);
    // Multicast with time-to-live 0 is not sent beyond the host, which is what keeps the
    // announcements on this computer.
    for (const auto& datagram : heard) EXPECT_EQ(datagram.ttl, 0);
    // Two addresses times six targets. The check is fatal because the next lines index into the
    // list; entry 6 is the first one sent from the second address.
    ASSERT_EQ(heard.size(), 12u);
    EXPECT_EQ(heard[0].from, "127.0.0.1");
    EXPECT_EQ(heard[6].from, Namespaces::renderer_address);

    // The check 2 s after the burst finds the echo, so nothing is published.
    EXPECT_EQ(renderer->line(3s), std::nullopt);

    // Closing its input is how the fixture is told to stop. The goodbyes have to be sent before it
    // exits, and the exit code 0 shows an orderly end.
    renderer->close_input();
    std::vector<std::string> goodbye;
    for (const char* address : {"127.0.0.1", Namespaces::renderer_address}) {
        for (const auto& target : targets) goodbye.push_back(notify(address, "byebye", target));
    }
    EXPECT_EQ(texts(listener.receive(1000ms, 5s)), goodbye);
    EXPECT_EQ(renderer->wait(), 0);
}

TEST_F(Discovery, OtherMachinesGetNoAnswer) {
    start_renderer();
    wait_for_ssdp();
    // The renderer's own network address is served...
    testing::Client own(49494, Namespaces::renderer_address, Namespaces::socket_in(spaces->renderer, SOCK_STREAM));
    // This half is the control: it proves that the server answers on the very address the peer
    // tries next, so the peer's silence can't come from a server that is down.
    ASSERT_TRUE(own.connected());
    own.send("GET /device.xml HTTP/1.1\r\n\r\n");
    const auto served = own.read(5s);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->status, 200);

    // ...but a peer on the other side of the veth pair has its connection closed unread.
    testing::Client foreign(49494, Namespaces::renderer_address, Namespaces::socket_in(spaces->foreign, SOCK_STREAM));
    // The connection itself succeeds, because the kernel completes the handshake before the
    // renderer learns who is calling. The refusal shows only afterwards: no response, and not a
    // single byte received.
    ASSERT_TRUE(foreign.connected());
    foreign.send("GET /device.xml HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(foreign.read(3s).has_value());
    EXPECT_EQ(foreign.unread(), "");

    Udp searcher(spaces->foreign, Namespaces::foreign_address, 0);
    ASSERT_TRUE(searcher.bound());
    searcher.send(search_all, Namespaces::renderer_address, 1900);
    // The wait is longer than the one second that MX in the search allows for a reply, and
    // wait_for_ssdp() has already shown that the renderer answers searches.
    EXPECT_TRUE(searcher.receive(1500ms).empty());
}

}  // namespace
}  // namespace upnp_renderer
