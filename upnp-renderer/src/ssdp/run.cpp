/*
 * Runs the SSDP side of the renderer: it announces the device, answers searches and watches
 * whether its own announcements come back. run() owns the listening socket and loops over
 * whichever comes first: cancellation, a burst falling due, a check falling due or a datagram. The
 * Schedule holds the timing and is told of each burst, check and datagram. announce() sends
 * through short-lived sockets of its own, one per IPv4 address.
 */
#include <upnp_renderer/ssdp/run.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <expected>
#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <upnp_renderer/address.hpp>
#include <upnp_renderer/ssdp/own_ipv4.hpp>
#include <upnp_renderer/ssdp/messages.hpp>
#include <upnp_renderer/ssdp/schedule.hpp>

namespace upnp_renderer::ssdp {

namespace asio = boost::asio;
using asio::experimental::awaitable_operators::operator||;

namespace {

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Sole owner of a descriptor, closed at scope end. Copying is deleted because two owners would
// close the same number twice; a negative value from a failed call is held but not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Port 1900 on every address, shared with the other SSDP users of this computer.
std::expected<asio::ip::udp::socket, std::error_code> listening_socket(const asio::any_io_executor& executor) {
    asio::ip::udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    // The sharing options must be set before bind, or port 1900 could not be taken while another
    // program holds it. Each step is skipped once `ec` is set, so the first error is the one
    // returned.
    if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) socket.set_option(ReusePort(true), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) socket.bind({asio::ip::address_v4::any(), port}, ec);
    if (ec) return std::unexpected(std::error_code(ec));
    return socket;
}

}  // namespace

std::string this_system_server() {
    // uname can only fail on a bad pointer; the empty fields would then show as such.
    utsname system{};
    ::uname(&system);
    return server_text(system.sysname, system.release);
}

bool announce(std::string_view sub_type, std::string_view udn, std::uint16_t http_port, std::string_view server) {
    const auto all = targets(udn);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(asio::ip::make_address_v4(group).to_uint());
    bool heard_outside = false;
    for (const auto& address : own_ipv4()) {
        Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // Without a descriptor the remaining addresses are given up, whereas a failed option below
        // skips just the one address.
        if (socket.get() < 0) break;
        // Time-to-live 0: the datagrams reach listeners on this computer only.
        const unsigned char ttl = 0;
        // Chooses the interface the multicast leaves by, so that it matches the address written
        // into LOCATION.
        in_addr interface{htonl(address.to_uint())};
        if (::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
            ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) {
            continue;
        }
        for (const auto& target : all) {
            const auto message = notify(sub_type, address, http_port, target, udn, server);
            const auto sent = ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (sent >= 0 && address.to_bytes()[0] != 127) heard_outside = true;
        }
    }
    return heard_outside;
}

asio::awaitable<std::error_code> run(std::string udn, std::uint16_t http_port, runtime::watch::Sender<bool>& unheard,
                                     runtime::CancelToken token) {
    const auto executor = co_await asio::this_coro::executor;
    auto listening = listening_socket(executor);
    if (!listening) co_return listening.error();
    auto& socket = *listening;

    const auto multicast_group = asio::ip::make_address_v4(group);
    const std::string server = this_system_server();
    Schedule schedule(Schedule::Clock::now());
    asio::steady_timer burst_timer(executor);
    asio::steady_timer check_timer(executor);
    std::array<std::uint8_t, 2048> buffer;
    asio::ip::udp::endpoint sender;
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

    for (;;) {
        // The waits that lose a round are cancelled, so both timers are armed again each time. The
        // deadlines are points in time, not durations: frequent datagrams do not postpone a burst.
        burst_timer.expires_at(schedule.next_burst());
        // With no check due the timer is set to the far end of the clock, which keeps the wait
        // below at four operands.
        check_timer.expires_at(schedule.check().value_or(Schedule::Clock::time_point::max()));
        // The operand order fixes the case numbers below: 0 token, 1 burst, 2 check, 3 datagram.
        auto event = co_await (token.cancelled() || burst_timer.async_wait(tuple) || check_timer.async_wait(tuple) ||
                               socket.async_receive_from(asio::buffer(buffer), sender, tuple));
        // Cancelled from outside rather than by the token: dropped, no goodbye.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            co_return std::error_code();
        }
        const auto now = Schedule::Clock::now();
        switch (event.index()) {
            case 0:
                // The goodbye is sent synchronously, so it has gone out before the coroutine ends.
                announce("byebye", udn, http_port, server);
                co_return std::error_code();
            case 1:
                // Repeated before every burst to cover addresses that have appeared since. Joining
                // again where already a member fails harmlessly, hence the ignored error.
                // Membership comes before the announcement so that this socket can hear it.
                for (const auto& address : own_ipv4()) {
                    boost::system::error_code ignored;
                    socket.set_option(asio::ip::multicast::join_group(multicast_group, address), ignored);
                }
                schedule.burst_sent(announce("alive", udn, http_port, server), now);
                break;
            case 2:
                unheard.send(schedule.checked(now));
                break;
            case 3: {
                const auto [error, size] = std::get<3>(event);
                // A failed receive only costs this round; the loop then waits again.
                if (error) break;
                const auto datagram = std::span<const std::uint8_t>(buffer.data(), size);
                // Every datagram is reported, with false for those that are not an echo.
                schedule.heard(is_echo(datagram, sender, udn));
                const auto own = own_addresses();
                const auto from = sender;
                // Each send is awaited before the next, which keeps `answer` alive while it is in
                // use. A send error comes back in the ignored tuple and does not stop the others.
                // The token is looked at again only after the last answer.
                for (const auto& answer : answers(datagram, from, own, udn, http_port, server)) {
                    co_await socket.async_send_to(asio::buffer(answer), from, tuple);
                }
                break;
            }
        }
    }
}

}  // namespace upnp_renderer::ssdp
