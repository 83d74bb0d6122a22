#pragma once
// Sleep and wake, from systemd-logind on the system bus. While it watches, the helper holds
// a delay inhibitor for sleep: when logind announces sleep (PrepareForSleep true), the run
// loop gets a Sleep event and the inhibitor is let go once the run loop has acknowledged it
// (it has stopped the stream and given the DAC back), or after 10 s. When logind announces
// the wake (PrepareForSleep false), the run loop gets Wake and the inhibitor is taken again.
// logind itself waits no longer than its InhibitDelayMaxSec (5 s unless raised): where that
// is shorter, the helper holds sleep only that long and logs so once when it starts.
//
// The bus is the system bus, or the one DBUS_SYSTEM_BUS_ADDRESS names.

#include <chrono>
#include <memory>
#include <thread>

#include "helper/server/event.hpp"

namespace helper::system {

inline constexpr std::chrono::seconds longest_sleep_hold{10};

// The power thread. Without a system bus, or when logind can't be watched or won't give
// the inhibitor, it logs "can't watch for sleep" and ends: the helper runs on without sleep
// handling. The helper keeps it until it ends; dropping it stops the thread (once a sleep
// that it holds has been let go).
class PowerWatcher {
public:
    static PowerWatcher start(server::EventSender will_sleep, server::EventSender wake);

    PowerWatcher(PowerWatcher&&) noexcept;
    PowerWatcher& operator=(PowerWatcher&&) noexcept;
    ~PowerWatcher();

    struct State;

private:
    explicit PowerWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace helper::system
