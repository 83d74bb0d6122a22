/*
 * Sets a Linux timerfd that Asio watches as a stream descriptor. `open` makes the timer unarmed,
 * `start` arms it with a first beat and a period, and `stop` disarms it; each setting replaces the
 * one before.
 */
#include "runtime/metronome.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/timerfd.h>
#include <unistd.h>

namespace runtime {

namespace {

// Splits into whole seconds and the rest: 1.5 s gives {1, 500000000}.
timespec to_timespec(std::chrono::nanoseconds span) {
    return {static_cast<time_t>(span.count() / 1'000'000'000), static_cast<long>(span.count() % 1'000'000'000)};
}

}  // namespace

std::expected<Metronome, std::error_code> Metronome::open(const boost::asio::any_io_executor& executor) {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    boost::asio::posix::stream_descriptor descriptor(executor);
    boost::system::error_code failed;
    descriptor.assign(fd, failed);
    // The descriptor owns `fd` only once the assign has succeeded; before that it must be closed
    // by hand.
    if (failed) {
        ::close(fd);
        return std::unexpected(std::error_code(failed));
    }
    return Metronome(std::move(descriptor));
}

void Metronome::start(Clock::time_point first, Clock::duration period) {
    // steady_clock is CLOCK_MONOTONIC. An all-zero first beat would stop the timer instead:
    // one before the clock's start is as good as its first nanosecond.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(first.time_since_epoch());
    // The period goes first, then the first beat as an absolute time, so one already passed fires
    // at once.
    const itimerspec when{to_timespec(std::chrono::duration_cast<std::chrono::nanoseconds>(period)),
                          to_timespec(std::max(since, std::chrono::nanoseconds(1)))};
    ::timerfd_settime(descriptor_.native_handle(), TFD_TIMER_ABSTIME, &when, nullptr);
}

void Metronome::stop() {
    // A zero first expiry disarms the timer.
    const itimerspec off{};
    ::timerfd_settime(descriptor_.native_handle(), 0, &off, nullptr);
}

}  // namespace runtime
