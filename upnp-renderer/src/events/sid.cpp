/*
 * Makes subscription identifiers from the kernel's random bytes, or none if these cannot be had.
 */
#include <upnp_renderer/events/sid.hpp>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace upnp_renderer::events {

namespace {

bool fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // May deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
        // on from `done`.
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<std::string> new_sid() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill_random(bytes)) return std::nullopt;
    constexpr char digits[] = "0123456789abcdef";
    std::string sid = "uuid:";
    for (const std::uint8_t byte : bytes) {
        // High half first: 0x3F gives "3f", and 16 bytes give 32 digits.
        sid += digits[byte >> 4];
        sid += digits[byte & 0xF];
    }
    return sid;
}

}  // namespace upnp_renderer::events
