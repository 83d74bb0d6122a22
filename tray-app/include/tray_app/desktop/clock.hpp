#pragma once

// Waits that go on counting while the computer sleeps, so that "15 s later" means 15 s of
// the world's time, also across a suspend. Each wait is an alarm that rings once, through
// the event loop of the thread that set it, and never once it has been dropped.

#include <chrono>
#include <functional>
#include <memory>

namespace tray_app {

class Alarm {
public:
    virtual ~Alarm() = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    // `ring` runs once, `delay` from now; dropping the alarm before then stops it. An
    // alarm may be dropped from inside its own `ring`.
    virtual std::unique_ptr<Alarm> after(std::chrono::milliseconds delay, std::function<void()> ring) = 0;
};

// The kernel's boot-time clock, which counts suspended time, by a timer descriptor that
// the event loop watches.
class BootClock : public Clock {
public:
    std::unique_ptr<Alarm> after(std::chrono::milliseconds delay, std::function<void()> ring) override;
};

}  // namespace tray_app
