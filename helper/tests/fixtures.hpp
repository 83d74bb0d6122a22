#pragma once
// Small fixtures of the helper's tests: the lines the helper logs, a generous deadline, and
// a temporary folder from the link's tests.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/system/log.hpp"
#include "scripted_helper.hpp"  // the link's test helpers: TempFolder, own_executable

namespace helper::testing {

using helper_link::testing::own_executable;
using helper_link::testing::TempFolder;

// Generous: what a test waits for comes at once unless the machine is loaded.
inline auto deadline(std::chrono::seconds within = std::chrono::seconds(20)) {
    return std::chrono::steady_clock::now() + within;
}

// Takes the helper's log lines for as long as it lives.
class LogLines {
public:
    LogLines() {
        previous_ = system::replace_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            changed_.notify_all();
        });
    }
    ~LogLines() { system::replace_log_sink(std::move(previous_)); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits until `line` has been logged.
    bool wait_for(const std::string& line) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline(), [&] {
            for (const auto& l : lines_) {
                if (l == line) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    system::LogSink previous_;
};

}  // namespace helper::testing
