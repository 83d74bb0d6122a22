#pragma once

#include <chrono>
#include <optional>

namespace upnp_renderer::ssdp {

// When the SSDP task announces and checks, and what the check finds: an alive
// burst every 30 s, a check 2 s after each burst, and while the burst went out
// on a real interface but was not heard back, a new burst at once after the check.
class Schedule {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto burst_every = std::chrono::seconds(30);
    static constexpr auto check_after = std::chrono::seconds(2);

    explicit Schedule(Clock::time_point now) : next_burst_(now) {}

    Clock::time_point next_burst() const { return next_burst_; }
    std::optional<Clock::time_point> check() const { return check_; }

    // An alive burst went out; `announced`: from an address outside 127.0.0.0/8.
    void burst_sent(bool announced, Clock::time_point now) {
        announced_ = announced;
        echo_seen_ = false;
        next_burst_ = now + burst_every;
        check_ = now + check_after;
    }

    // A datagram arrived; `echo`: one of our announcements from a real interface.
    void heard(bool echo) { echo_seen_ = echo_seen_ || echo; }

    // The check is due: gives the unheard flag to publish.
    bool checked(Clock::time_point now) {
        check_.reset();
        const bool unheard = announced_ && !echo_seen_;
        if (unheard) next_burst_ = now;
        return unheard;
    }

private:
    Clock::time_point next_burst_;
    std::optional<Clock::time_point> check_;
    bool announced_ = false;
    bool echo_seen_ = false;
};

}  // namespace upnp_renderer::ssdp
