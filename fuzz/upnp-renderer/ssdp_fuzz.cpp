// Any datagram on the SSDP port, from this computer's loopback, from one of its other
// addresses or from elsewhere: the search answers and the echo test must never crash,
// answer only searches from this computer, and answer in the exact shape a player reads.
#include <upnp_renderer/ssdp/messages.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace upnp_renderer;
namespace ip = boost::asio::ip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::vector<ip::address> own{ip::make_address("127.0.0.1"), ip::make_address("192.0.2.7"),
                                              ip::make_address("::1")};
    static const ip::address senders[] = {ip::make_address("127.0.0.1"), ip::make_address("192.0.2.7"),
                                          ip::make_address("198.51.100.9"), ip::make_address("127.8.9.10")};
    static const std::string udn = "5a1f0c2e-0000-4000-8000-00000000beef";
    static const std::string server = ssdp::server_text("Linux", "6.1.0-18-amd64");
    const auto& from = senders[data[0] % std::size(senders)];
    const ip::udp::endpoint sender(from, 1900);
    const std::span<const std::uint8_t> datagram(data + 1, size - 1);

    const auto answers = ssdp::answers(datagram, sender, own, udn, 49494, server);
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    const bool own_sender = from == own[0] || from == own[1];
    if (!answers.empty() && (!text.starts_with("M-SEARCH * ") || !own_sender)) std::abort();
    if (answers.size() > ssdp::targets(udn).size()) std::abort();
    const std::string location = "LOCATION: http://" + from.to_string() + ":49494/device.xml\r\n";
    for (const auto& answer : answers) {
        if (!answer.starts_with("HTTP/1.1 200 OK\r\n") || !answer.ends_with("\r\n\r\n")) std::abort();
        if (answer.find(location) == std::string::npos) std::abort();
    }

    const bool echo = ssdp::is_echo(datagram, sender, udn);
    if (echo && (from.to_v4().to_bytes()[0] == 127 || !text.starts_with("NOTIFY * "))) std::abort();
    return 0;
}
