/*
 * Builds the helper's listening socket together with the rules for admitting peers and the log of
 * those turned away. listen() puts a callback to a RefusalLog into the Admission, so a refusal
 * reported by the listener reaches refused(), which turns it into a log line. The log is held by
 * shared pointer and guards its state with a mutex, so copies of the callback count in the same
 * log, from whichever thread they are called.
 */
#include "helper/listener.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "helper/system/log.hpp"
#include "helper/system/sessions.hpp"

namespace helper::listener {

using helper_link::socket::Domain;
using helper_link::socket::LinkError;
using helper_link::socket::Refusal;
using helper_link::socket::Rule;

// Logs each refused peer once, with its reason, and no more than a few lines a minute, so
// that a flood of refused connections can't fill the log: the ones left out are counted in
// one line when the next minute's first refusal is logged.
class RefusalLog {
public:
    // Duplicates return before anything is counted, so left_out_ holds first-time refusals alone.
    // With 13 new peers inside one window, ten get a line and left_out_ reaches 3; the first new
    // peer after the window has passed logs those 3 and then its own line.
    void refused(const Refusal& refusal) {
        std::lock_guard lock(mutex_);
        const Key key{refusal.pid, refusal.uid, refusal.rule};
        if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return;
        // The oldest key makes room, so a peer that comes back after 256 newer ones counts as new
        // again.
        if (seen_.size() == remembered) seen_.pop_front();
        // Remembered before the limit is checked: a peer left out now stays unlogged later too,
        // for as long as its key is kept.
        seen_.push_back(key);
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start_ >= window) {
            if (left_out_ > 0) {
                system::log("refused " + std::to_string(left_out_) +
                            " more connections in the last minute without logging each");
            }
            window_start_ = now;
            logged_ = 0;
            left_out_ = 0;
        }
        if (logged_ == lines_per_window) {
            ++left_out_;
            return;
        }
        ++logged_;
        std::string line = "refused process " + std::to_string(refusal.pid);
        if (!refusal.executable.empty()) line += " (" + refusal.executable + ")";
        line += " of user " + std::to_string(refusal.uid) + ": " + std::string(text(refusal.rule));
        if (!refusal.detail.empty()) line += ": " + refusal.detail;
        system::log(line);
    }

    static constexpr std::size_t lines_per_window = 10;

private:
    static constexpr auto window = std::chrono::minutes(1);
    static constexpr std::size_t remembered = 256;
    struct Key {
        pid_t pid;
        uid_t uid;
        Rule rule;
        friend bool operator==(const Key&, const Key&) = default;
    };
    std::mutex mutex_;
    std::deque<Key> seen_;
    std::chrono::steady_clock::time_point window_start_{};
    std::size_t logged_ = 0;
    std::size_t left_out_ = 0;
};

std::expected<helper_link::socket::Listener, LinkError> listen(std::string_view service, Domain domain,
                                                                std::string_view requirement,
                                                                helper_link::socket::PeerBounds bounds) {
    auto log = std::make_shared<RefusalLog>();
    // Sessions matter in the system domain alone; in the user domain the admission gets a null
    // pointer instead.
    helper_link::socket::Admission admission{domain == Domain::System ? system::local_sessions() : nullptr, bounds,
                                             [log](const Refusal& refusal) { log->refused(refusal); }};
    return helper_link::socket::Listener::listen(service, domain, requirement, std::move(admission));
}

}  // namespace helper::listener
