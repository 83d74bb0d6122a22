/*
 * Rings a callback once after a delay, using a timerfd on the boot-time clock, which keeps
 * counting while the machine is suspended. A socket notifier brings the expiry into the Qt event
 * loop, so the callback runs there, in the thread that made the alarm. Destroying the alarm before
 * that cancels it.
 */
#include "tray_app/desktop/clock.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include <QPointer>
#include <QSocketNotifier>

namespace tray_app {

namespace {

class BootAlarm : public Alarm {
public:
    BootAlarm(std::chrono::milliseconds delay, std::function<void()> ring) : ring_(std::move(ring)) {
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        // A zero time would disarm the timer instead of ringing at once.
        const auto wait = std::max(delay, std::chrono::milliseconds(0)) + std::chrono::nanoseconds(1);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        itimerspec when{};
        when.it_value.tv_sec = seconds.count();
        // The rest after the whole seconds, with the added nanosecond: a delay of 1500 ms gives
        // tv_sec 1 and tv_nsec 500000001.
        when.it_value.tv_nsec = std::chrono::nanoseconds(wait - seconds).count();
        if (fd_ < 0 || ::timerfd_settime(fd_, 0, &when, nullptr) != 0) return;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            std::uint64_t expirations = 0;
            if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
            rang();
        });
    }

    BootAlarm(const BootAlarm&) = delete;
    BootAlarm& operator=(const BootAlarm&) = delete;

    // The notifier may be the one ringing right now: it goes once its event is over.
    ~BootAlarm() override {
        if (notifier_) {
            notifier_->setEnabled(false);
            notifier_->disconnect();
            notifier_->deleteLater();
        }
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void rang() {
        if (notifier_) notifier_->setEnabled(false);
        // Taken out of the member first, so that it runs at most once and outlives this alarm if
        // the callback destroys it. No member may be touched after the call.
        auto ring = std::exchange(ring_, nullptr);
        if (ring) ring();  // may drop this alarm
    }

    int fd_ = -1;
    QPointer<QSocketNotifier> notifier_;
    std::function<void()> ring_;
};

}  // namespace

std::unique_ptr<Alarm> BootClock::after(std::chrono::milliseconds delay, std::function<void()> ring) {
    return std::make_unique<BootAlarm>(delay, std::move(ring));
}

}  // namespace tray_app
