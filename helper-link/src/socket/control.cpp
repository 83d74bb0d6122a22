/*
 * Takes descriptors and credentials out of a received message's control data, and checks that a
 * message carries its connection's token and the known sender. read_control only collects;
 * message_body then uses the credentials it found to decide whether the rest of the bytes may be
 * read.
 */
#include "helper_link/socket/control.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace helper_link::socket::detail {

// The descriptors are returned as plain numbers that nothing closes here, so the caller must take
// ownership of each one.
Control read_control(const msghdr& msg) {
    Control control;
    const auto* at = static_cast<const std::uint8_t*>(msg.msg_control);
    const auto* const end = at + (at == nullptr ? 0 : msg.msg_controllen);
    // As CMSG_FIRSTHDR and CMSG_NXTHDR walk it, but copying each header out and never
    // stepping past the end, whatever length a header claims.
    while (static_cast<std::size_t>(end - at) >= sizeof(cmsghdr)) {
        cmsghdr header;
        std::memcpy(&header, at, sizeof header);
        const std::size_t left = static_cast<std::size_t>(end - at);
        // A shorter length would make the payload subtraction below wrap round.
        if (header.cmsg_len < CMSG_LEN(0)) break;
        const auto* data = at + CMSG_LEN(0);
        // With a 16-byte header, a length of 24 gives 8 bytes of payload, so two descriptors; a
        // length beyond what is left is cut down to it.
        const std::size_t payload = std::min<std::size_t>(header.cmsg_len, left) - CMSG_LEN(0);
        if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_RIGHTS) {
            for (std::size_t i = 0; i + sizeof(int) <= payload; i += sizeof(int)) {
                int passed;
                std::memcpy(&passed, data + i, sizeof passed);
                control.fds.push_back(passed);
            }
        } else if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == scm_pidfd && payload >= sizeof(int)) {
            int pidfd;
            std::memcpy(&pidfd, data, sizeof pidfd);
            control.pidfds.push_back(pidfd);
        } else if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_CREDENTIALS && payload >= sizeof(ucred)) {
            ucred creds;
            std::memcpy(&creds, data, sizeof creds);
            control.creds = creds;
        }
        // The padded length is checked as well, since the last entry may come without its padding.
        if (header.cmsg_len > left || CMSG_ALIGN(header.cmsg_len) > left) break;
        at += CMSG_ALIGN(header.cmsg_len);
    }
    return control;
}

std::expected<std::span<const std::uint8_t>, Rule> message_body(std::span<const std::uint8_t> bytes,
                                                                const std::optional<ucred>& creds,
                                                                std::span<const std::uint8_t> token,
                                                                KnownSender known) {
    // The token's length is checked first, as std::equal would read past a shorter message.
    if (!creds || creds->pid != known.pid || creds->uid != known.uid || bytes.size() < token.size() ||
        !std::equal(token.begin(), token.end(), bytes.begin())) {
        return std::unexpected(Rule::Sender);
    }
    return bytes.subspan(token.size());
}

}  // namespace helper_link::socket::detail
