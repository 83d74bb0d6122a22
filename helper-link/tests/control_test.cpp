// The control data of a received datagram, read without stepping past it whatever its
// headers claim.

#include "helper_link/socket/control.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace helper_link::socket::detail
