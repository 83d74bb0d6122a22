/*
 * Decides from the two environment values of socket activation how many descriptors were passed to
 * this process.
 */
#include "helper_link/socket/activation.hpp"

#include <charconv>
#include <cstring>

namespace helper_link::socket {

namespace {

std::optional<long> positive(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* end = text + std::strlen(text);
    long value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be the number: "3" gives 3, while "3x", "" and "0" give nothing.
    if (error != std::errc{} || stop != end || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> passed_fds(const char* listen_pid, const char* listen_fds, pid_t own) {
    const auto pid = positive(listen_pid);
    const auto count = positive(listen_fds);
    // The bound also keeps the later cast to int from overflowing.
    if (!pid || *pid != own || !count || *count > most_passed_fds) return std::nullopt;
    return static_cast<int>(*count);
}

}  // namespace helper_link::socket
