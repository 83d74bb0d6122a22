#pragma once

// Socket activation: how many listening sockets systemd passed to this process, read from
// the values systemd sets (LISTEN_PID, LISTEN_FDS). Pure: the caller reads the
// environment and looks at the descriptors.

#include <optional>

#include <sys/types.h>

namespace helper_link::socket {

// The first descriptor systemd passes (SD_LISTEN_FDS_START).
inline constexpr int first_passed_fd = 3;
// More than the helper's one socket is never meant for it.
inline constexpr int most_passed_fds = 64;

// The number of descriptors passed, from first_passed_fd on: none when either value is
// missing or not a plain positive decimal number, when LISTEN_PID names another process
// than `own`, or when more than most_passed_fds are claimed.
std::optional<int> passed_fds(const char* listen_pid, const char* listen_fds, pid_t own);

}  // namespace helper_link::socket
