// The control data of a received datagram, read without stepping past it whatever its
// headers claim; and which datagrams a connection takes as its peer's.

#include "helper_link/socket/control.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace helper_link::socket::detail {
namespace {

// Control messages back to back as the kernel lays them out; `claimed` replaces the
// length in the last one's header.
struct Builder {
    std::vector<std::uint8_t> bytes;

    Builder& add(int type, const void* data, std::size_t size, std::optional<std::size_t> claimed = std::nullopt) {
        cmsghdr header{};
        header.cmsg_level = SOL_SOCKET;
        header.cmsg_type = type;
        header.cmsg_len = claimed.value_or(CMSG_LEN(size));
        const std::size_t at = bytes.size();
        bytes.resize(at + CMSG_SPACE(size));
        std::memcpy(bytes.data() + at, &header, sizeof header);
        std::memcpy(bytes.data() + at + CMSG_LEN(0), data, size);
        return *this;
    }
    Control read() {
        msghdr msg{};
        msg.msg_control = bytes.data();
        msg.msg_controllen = bytes.size();
        return read_control(msg);
    }
};

TEST(Control, TakesDescriptorsPidfdAndCredentials) {
    const int fds[] = {7, 8};
    const int pidfd = 9;
    const ucred creds{42, 1000, 1000};
    const auto control = Builder{}.add(SCM_CREDENTIALS, &creds, sizeof creds).add(SCM_RIGHTS, fds, sizeof fds)
                             .add(scm_pidfd, &pidfd, sizeof pidfd).read();
    EXPECT_EQ(control.fds, (std::vector<int>{7, 8}));
    EXPECT_EQ(control.pidfds, std::vector<int>{9});
    ASSERT_TRUE(control.creds);
    EXPECT_EQ(control.creds->pid, 42);
    EXPECT_EQ(control.creds->uid, 1000u);
}

TEST(Control, AHeaderClaimingMoreThanThereIsIsReadOnlyAsFarAsTheDataGoes) {
    const int fds[] = {7, 8};
    // Claims room for 1000 descriptors, past the end of the control data.
    const auto beyond = Builder{}.add(SCM_RIGHTS, fds, sizeof fds, CMSG_LEN(1000 * sizeof(int))).read();
    EXPECT_EQ(beyond.fds, (std::vector<int>{7, 8}));
    // Claims less than its own header: nothing more is read.
    const ucred creds{42, 1000, 1000};
    const auto short_header = Builder{}.add(SCM_RIGHTS, fds, sizeof fds, sizeof(cmsghdr) - 1)
                                  .add(SCM_CREDENTIALS, &creds, sizeof creds).read();
    EXPECT_TRUE(short_header.fds.empty());
    EXPECT_FALSE(short_header.creds);
    // Credentials cut short are none.
    const auto cut = Builder{}.add(SCM_CREDENTIALS, &creds, sizeof creds - 1).read();
    EXPECT_FALSE(cut.creds);
}

// The connection's own token, its own process, and a message from them that
// `message_body` is given with one thing changed.
struct BodyCase {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    std::optional<ucred> creds;
    // The body it accepts, or none for a message it refuses as another sender's.
    std::optional<std::vector<std::uint8_t>> body;
};

TEST(MessageBody, TakesOnlyTheConnectionsTokenFromItsOwnProcess) {
    const std::vector<std::uint8_t> token = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(token.size(), token_size);
    const KnownSender known{4242, 1000};
    const ucred own{4242, 1000, 1000};
    const auto with = [&](std::vector<std::uint8_t> tail, std::vector<std::uint8_t> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    auto wrong_last = token;
    wrong_last.back() ^= 1;
    const std::vector<std::uint8_t> body = {0xd1, 0x01, 'm'};
    const BodyCase cases[] = {
        {"right token and process", with(body, token), own, body},
        {"the token alone: an empty body", token, own, std::vector<std::uint8_t>{}},
        {"the token's group may differ", with(body, token), ucred{4242, 1000, 55}, body},
        {"shorter than the token", std::vector<std::uint8_t>(token.begin(), token.end() - 1), own, std::nullopt},
        {"empty", {}, own, std::nullopt},
        {"the token's last byte wrong", with(body, wrong_last), own, std::nullopt},
        {"the body where the token goes", with(token, body), own, std::nullopt},
        {"no credentials", with(body, token), std::nullopt, std::nullopt},
        {"another process", with(body, token), ucred{4243, 1000, 1000}, std::nullopt},
        {"another user", with(body, token), ucred{4242, 1001, 1000}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto taken = message_body(c.bytes, c.creds, token, known);
        if (!c.body) {
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error(), Rule::Sender);
            continue;
        }
        ASSERT_TRUE(taken);
        EXPECT_EQ(std::vector<std::uint8_t>(taken->begin(), taken->end()), *c.body);
        // The body is the message's own bytes after the token, not a copy.
        EXPECT_EQ(taken->data(), c.bytes.data() + token.size());
    }
}

}  // namespace
}  // namespace helper_link::socket::detail
