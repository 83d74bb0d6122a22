#pragma once

// A clock that stands still until the test moves it on, ringing every alarm that falls
// due on the way, in the order of their times (and of their setting, for equal times).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "tray_app/desktop/clock.hpp"

namespace tray_app::testing {

class ManualClock : public Clock {
public:
    using Time = std::chrono::milliseconds;

    std::unique_ptr<Alarm> after(Time delay, std::function<void()> ring) override {
        const Key key{now_ + delay, next_++};
        alarms_->emplace(key, std::move(ring));
        return std::make_unique<Set>(alarms_, key);
    }

    Time now() const { return now_; }

    // Moves the time on to `time`, ringing the alarms due by then.
    void advanceTo(Time time) {
        while (!alarms_->empty() && alarms_->begin()->first.first <= time) {
            const auto due = alarms_->begin();
            now_ = due->first.first;
            auto ring = std::move(due->second);
            alarms_->erase(due);
            ring();
        }
        now_ = time;
    }
    void advance(Time by) { advanceTo(now_ + by); }

    std::size_t waiting() const { return alarms_->size(); }

private:
    using Key = std::pair<Time, std::uint64_t>;
    using Alarms = std::map<Key, std::function<void()>>;

    class Set : public Alarm {
    public:
        Set(std::weak_ptr<Alarms> alarms, Key key) : alarms_(std::move(alarms)), key_(key) {}
        ~Set() override {
            if (const auto alarms = alarms_.lock()) alarms->erase(key_);
        }

    private:
        std::weak_ptr<Alarms> alarms_;
        Key key_;
    };

    Time now_{0};
    std::uint64_t next_ = 0;
    std::shared_ptr<Alarms> alarms_ = std::make_shared<Alarms>();
};

}  // namespace tray_app::testing
