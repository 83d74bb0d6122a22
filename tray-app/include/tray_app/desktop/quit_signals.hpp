#pragma once

// SIGINT, SIGTERM and SIGHUP as a request to quit, handled on the thread of the event
// loop like any other: the handler only writes a byte that the loop then reads.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tray_app {

class QuitSignals {
public:
    // One at a time in the process: `received` runs for each signal that arrives.
    explicit QuitSignals(std::function<void()> received);
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    // The signals' own handling again.
    ~QuitSignals();

private:
    std::function<void()> received_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tray_app
