#pragma once

// A periodic timer that the reactor watches as a descriptor of its own (a timerfd). Asio's
// timers share one timerfd per context, set again each time the earliest of them fires and
// each time a new one comes first: a task that sets its next 20 ms tick after every tick
// pays two settings a tick, and a wait on a timer that it cancels to serve another event
// costs a posted handler and with it another poll of the reactor. A metronome keeps its
// period without being set again, a beat costs the reactor one read, and a wait on it may
// stay pending while it is stopped, so a task that waits for it beside other events never
// has to cancel that wait.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <system_error>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace runtime {

class Metronome {
public:
    using Clock = std::chrono::steady_clock;

    // The error is the system's when it has no timer or reactor slot to give.
    static std::expected<Metronome, std::error_code> open(const boost::asio::any_io_executor& executor);

    // Beats at `first`, at once when it has passed, and every `period` after it, in place of
    // the beats set before; a beat that no wait has taken yet is dropped.
    void start(Clock::time_point first, Clock::duration period);
    // No more beats; a beat that no wait has taken yet is dropped.
    void stop();

    // Completes with the next beat, at once when one came since the last wait completed
    // (several that came meanwhile complete it once). Signature void(boost::system::error_code).
    template <class Token>
    auto async_wait(Token&& token) {
        return descriptor_.async_read_some(boost::asio::buffer(beats_), boost::asio::deferred([](boost::system::error_code failed, std::size_t) {
                   return boost::asio::deferred.values(failed);
               }))(std::forward<Token>(token));
    }

private:
    explicit Metronome(boost::asio::posix::stream_descriptor descriptor) : descriptor_(std::move(descriptor)) {}

    boost::asio::posix::stream_descriptor descriptor_;
    // Where a wait reads the count of beats, which nothing needs: room for more than the
    // count, so that the read is known to have taken all there was.
    std::array<std::uint64_t, 2> beats_{};
};

}  // namespace runtime
