// A datagram as the listener receives it, from any bytes: the first byte is the length of
// the control data, which follows; the rest is the message. The control data is read, the
// message checked against a connection's token and process, and an accepted body decoded
// with as many descriptors as the control data passed. Nothing may crash or leak, and
// only a message with the token from the connection's own process may be accepted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <fcntl.h>

#include "helper_link/socket/control.hpp"
#include "helper_link/socket/dictionary.hpp"

namespace {

using namespace helper_link::socket;

constexpr std::uint8_t token[detail::token_size] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
constexpr detail::KnownSender known{4242, 1000};
// As many as the listener's receiving room takes.
constexpr std::size_t most_passed = 4;

// Descriptors for the decoder, kept from one input to the next: it takes one only for a
// shared-memory entry that names it, so only a taken one costs a new descriptor.
std::vector<Fd>& spare() {
    static const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    static std::vector<Fd> fds(most_passed);
    for (auto& fd : fds) {
        if (!fd) fd = Fd(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0));
    }
    return fds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t control_size = std::min<std::size_t>(data[0], size - 1);
    // A copy of exactly its size, so that the sanitizer sees any read past it.
    std::vector<std::uint8_t> control_bytes(data + 1, data + 1 + control_size);
    msghdr msg{};
    msg.msg_control = control_bytes.empty() ? nullptr : control_bytes.data();
    msg.msg_controllen = control_bytes.size();
    const auto control = detail::read_control(msg);
    const std::span<const std::uint8_t> message(data + 1 + control_size, size - 1 - control_size);

    const auto body = detail::message_body(message, control.creds, token, known);
    if (!body) return 0;
    const bool own = control.creds && control.creds->pid == known.pid && control.creds->uid == known.uid &&
                     message.size() >= sizeof token && std::memcmp(message.data(), token, sizeof token) == 0;
    if (!own || body->data() != message.data() + sizeof token || body->size() != message.size() - sizeof token) {
        __builtin_trap();
    }

    auto& fds = spare();
    std::vector<Fd> passed(std::make_move_iterator(fds.begin()),
                           std::make_move_iterator(fds.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(control.fds.size(), most_passed))));
    if (const auto dictionary = decode(*body, passed)) {
        const auto request = bytes(*dictionary);
        if ((request ? request->size() : 0) != length(*dictionary)) __builtin_trap();
    }
    // What the decoder left untouched is used again; the rest is refilled next time.
    std::move(passed.begin(), passed.end(), fds.begin());
    return 0;
}
