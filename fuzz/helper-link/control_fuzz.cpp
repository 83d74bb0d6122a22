// The control data of a datagram the listener receives, as any bytes: nothing is read
// beyond it (the input is exactly its size, so the sanitizer sees any read past it), and
// there are never more descriptors than the data has room for.
#include <cstddef>
#include <cstdint>

#include "helper_link/socket/control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    msghdr msg{};
    msg.msg_control = size > 0 ? const_cast<std::uint8_t*>(data) : nullptr;
    msg.msg_controllen = size;
    const auto control = helper_link::socket::detail::read_control(msg);
    if ((control.fds.size() + control.pidfds.size()) * sizeof(int) > size) __builtin_trap();
    return 0;
}
