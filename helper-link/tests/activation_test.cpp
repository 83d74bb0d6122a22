/*
 * Feeds passed_fds pairs of strings, a process id and a descriptor count, and checks that it gives
 * the count only when both are plain numbers and the id is the process's own.
 */
#include "helper_link/socket/activation.hpp"

#include <gtest/gtest.h>

namespace helper_link::socket {
namespace {

// Handed to passed_fds as the current process, so rows with "4242" match it and the row with
// "4243" belongs to another process.
constexpr pid_t own = 4242;

struct Case {
    const char* name;
    const char* pid;
    const char* fds;
    std::optional<int> passed;
};

class PassedFds : public testing::TestWithParam<Case> {};

TEST_P(PassedFds, OnlyPlainValuesForThisProcess) {
    EXPECT_EQ(passed_fds(GetParam().pid, GetParam().fds, own), GetParam().passed);
}

// Counts from 1 to 64 pass; 0 and 65 are the nearest refused ones.
INSTANTIATE_TEST_SUITE_P(
    Systemd, PassedFds,
    testing::Values(Case{"one", "4242", "1", 1}, Case{"most", "4242", "64", 64},
                    Case{"too_many", "4242", "65", std::nullopt}, Case{"none", "4242", "0", std::nullopt},
                    Case{"negative", "4242", "-1", std::nullopt},
                    Case{"another_process", "4243", "1", std::nullopt},
                    Case{"pid_missing", nullptr, "1", std::nullopt}, Case{"fds_missing", "4242", nullptr, std::nullopt},
                    Case{"empty", "4242", "", std::nullopt}, Case{"trailing_text", "4242", "1 ", std::nullopt},
                    Case{"leading_space", " 4242", "1", std::nullopt}, Case{"plus_sign", "4242", "+1", std::nullopt},
                    Case{"beyond_a_long", "4242", "99999999999999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace helper_link::socket
