#include "helper/system/power.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <limits>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "helper/system/log.hpp"
#include "logind.hpp"
#include "helper_link/socket/fd.hpp"
#include "helper_link/socket/notice.hpp"
#include "runtime/oneshot.hpp"

namespace helper::system {

using helper_link::socket::Fd;

struct PowerWatcher::State {
    server::EventSender will_sleep;
    server::EventSender wake;
    helper_link::socket::Notice stopped;  // posted when the thread must end
    std::jthread thread;  // last: it ends before the rest goes
};

namespace {

// The power thread's registration: the bus, the inhibitor that holds sleep back, and the
// notices that arrived while the bus was being read.
struct Registration {
    PowerWatcher::State& state;
    std::stop_token stop;
    std::unique_ptr<sd_bus, BusUnref> bus;
    std::unique_ptr<sd_bus_slot, SlotUnref> match;
    Fd inhibitor;
    std::chrono::microseconds hold = longest_sleep_hold;  // how long a sleep notice holds sleep
    std::deque<bool> notices;  // PrepareForSleep's argument: true before sleep, false after

    // Asks logind for a delay inhibitor for sleep; false when it won't give one.
    bool inhibit() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int called = sd_bus_call_method(bus.get(), logind, logind_path, logind_manager, "Inhibit", &error, &reply,
                                        "ssss", "sleep", "Tessaline", "Giving the DAC back before the computer sleeps",
                                        "delay");
        sd_bus_error_free(&error);
        if (called < 0) return false;
        int lent = -1;
        // The descriptor belongs to the reply; keep a copy of it.
        int own = sd_bus_message_read(reply, "h", &lent) >= 0 ? ::fcntl(lent, F_DUPFD_CLOEXEC, 3) : -1;
        sd_bus_message_unref(reply);
        if (own < 0) return false;
        inhibitor = Fd(own);
        return true;
    }
};

int on_prepare_for_sleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) >= 0) {
        static_cast<Registration*>(userdata)->notices.push_back(sleeping != 0);
    }
    return 0;
}

// One notice from logind.
void notice(Registration& registration, bool sleeping) {
    auto& state = registration.state;
    if (sleeping) {
        // Sleep waits (held by the inhibitor) until the run loop has stopped the stream and
        // given the DAC back, 10 s at most, or as long as logind waits; a run loop that has
        // gone doesn't hold it.
        auto [acknowledge, acknowledged] = runtime::oneshot::channel<std::monostate>();
        if (state.will_sleep.send(server::Sleep{std::move(acknowledge)}, registration.stop)) {
            acknowledged.wait(std::chrono::steady_clock::now() + registration.hold);
        }
        registration.inhibitor = Fd();
        return;
    }
    state.wake.send(server::Wake{}, registration.stop);
    // Not given this time: the next sleep goes ahead unheld, and the next wake asks again.
    if (!registration.inhibitor) registration.inhibit();
}

// How long logind lets a delay inhibitor hold sleep (its InhibitDelayMaxSec, 5 s unless the
// administrator raised it), when that is less than the helper's hold: holding sleep longer
// than logind waits would only keep the power thread from the next notice. A system-wide
// setting isn't the helper's to raise, so it says so instead.
std::chrono::microseconds sleep_hold(sd_bus* bus) {
    std::uint64_t granted = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int read = sd_bus_get_property_trivial(bus, logind, logind_path, logind_manager, "InhibitDelayMaxUSec",
                                                 &error, 't', &granted);
    sd_bus_error_free(&error);
    const std::chrono::microseconds longest = longest_sleep_hold;
    if (read < 0 || granted >= static_cast<std::uint64_t>(longest.count())) return longest;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(granted) / 1e6);
    log(std::string("sleep waits at most ") + seconds +
        " s for the DAC to be given back, as logind's InhibitDelayMaxSec allows");
    return std::chrono::microseconds(granted);
}

// Milliseconds until sd-bus's own deadline (absolute, on the monotonic clock); -1 for none.
int poll_timeout(sd_bus* bus) {
    std::uint64_t due = 0;
    if (sd_bus_get_timeout(bus, &due) < 0 || due == std::numeric_limits<std::uint64_t>::max()) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t now_us =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (due <= now_us) return 0;
    const std::uint64_t ms = (due - now_us + 999u) / 1000u;
    return ms > 60'000u ? 60'000 : static_cast<int>(ms);
}

void watch(PowerWatcher::State& state, std::stop_token stop) {
    Registration registration{state, stop, nullptr, nullptr, Fd(), longest_sleep_hold, {}};
    sd_bus* bus = nullptr;
    if (!state.stopped || sd_bus_open_system(&bus) < 0) {
        log("can't watch for sleep");
        return;
    }
    registration.bus.reset(bus);
    // Only logind itself may announce sleep: the bus checks the sender against the name.
    sd_bus_slot* match = nullptr;
    if (sd_bus_match_signal(bus, &match, logind, logind_path, logind_manager, "PrepareForSleep",
                            on_prepare_for_sleep, &registration) < 0) {
        log("can't watch for sleep");
        return;
    }
    registration.match.reset(match);
    if (!registration.inhibit()) {
        log("can't watch for sleep");
        return;
    }
    registration.hold = sleep_hold(bus);
    for (;;) {
        int processed = sd_bus_process(bus, nullptr);
        if (stop.stop_requested()) return;
        if (processed < 0) {
            log("can't watch for sleep");  // the bus went away
            return;
        }
        while (!registration.notices.empty()) {
            bool sleeping = registration.notices.front();
            registration.notices.pop_front();
            notice(registration, sleeping);
            if (stop.stop_requested()) return;
        }
        if (processed > 0) continue;
        int events = sd_bus_get_events(bus);
        pollfd polled[2] = {{sd_bus_get_fd(bus), static_cast<short>(events < 0 ? 0 : events), 0},
                            {state.stopped.get(), POLLIN, 0}};
        if (::poll(polled, 2, poll_timeout(bus)) < 0 && errno != EINTR) {
            log("can't watch for sleep");
            return;
        }
    }
}

}  // namespace

PowerWatcher::PowerWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
PowerWatcher::PowerWatcher(PowerWatcher&&) noexcept = default;
PowerWatcher& PowerWatcher::operator=(PowerWatcher&&) noexcept = default;

PowerWatcher::~PowerWatcher() {
    if (!state_) return;
    state_->thread.request_stop();
    state_->stopped.post();
}

PowerWatcher PowerWatcher::start(server::EventSender will_sleep, server::EventSender wake) {
    std::unique_ptr<State> state(
        new State{std::move(will_sleep), std::move(wake), helper_link::socket::Notice::make(), {}});
    state->thread = std::jthread([s = state.get()](std::stop_token stop) {
        ::pthread_setname_np(::pthread_self(), "power-notices");
        watch(*s, std::move(stop));
    });
    return PowerWatcher(std::move(state));
}

}  // namespace helper::system
