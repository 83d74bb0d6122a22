#pragma once
// A stand-in helper for tests: a listener on a socket in a temporary folder (which
// TESSALINE_SOCKET_DIR points at), or on one the test bound itself, admitting this test
// program, with a thread that reads its peers as the helper's run loop does and answers each
// request as the test scripts it: after a delay, with any reply dictionary, or not at all.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/fd.hpp"
#include "helper_link/socket/listener.hpp"
#include "helper_link/socket/memory.hpp"

namespace helper_link::testing {

inline std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A folder under /tmp that is removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Answer {
    std::chrono::milliseconds delay{0};
    std::optional<socket::Dictionary> reply;  // none: never answer
};

// A reply dictionary holding `bytes` under "m".
inline socket::Dictionary reply_of(std::vector<std::uint8_t> bytes) {
    socket::Dictionary d;
    d.set(std::string(socket::message_key), std::move(bytes));
    return d;
}

class ScriptedHelper {
public:
    using Script = std::function<Answer(const std::vector<std::uint8_t>& request)>;
    static constexpr const char* service = "com.brevantlabs.tessaline.test";

    explicit ScriptedHelper(Script script = {}, std::string requirement = "exe=" + own_executable(),
                            std::string service_name = service)
        : service_(std::move(service_name)) {
        ::setenv("TESSALINE_SOCKET_DIR", folder_.path().c_str(), 1);
        events_.script = std::move(script);
        serve(socket::Listener::listen(service_, socket::Domain::User, requirement, roomy()));
    }
    // Serves `listening`, a socket the test bound itself.
    ScriptedHelper(socket::Fd listening, std::string requirement, Script script = {}) {
        events_.script = std::move(script);
        serve(socket::Listener::adopt(std::move(listening), socket::Domain::User, requirement, roomy()));
    }
    ~ScriptedHelper() {
        stop();
        events_.finish();
    }

    bool listening() const { return listener_.has_value(); }
    std::string socket() const { return folder_.path() + "/" + service_; }
    void script(Script s) {
        std::lock_guard lock(events_.mutex);
        events_.script = std::move(s);
    }
    // Every request that reached the helper, in order.
    std::vector<std::vector<std::uint8_t>> requests() const {
        std::lock_guard lock(events_.mutex);
        return events_.requests;
    }
    std::vector<socket::PeerId> peers() const {
        std::lock_guard lock(events_.mutex);
        return events_.peers;
    }
    std::vector<socket::PeerId> gone() const {
        std::lock_guard lock(events_.mutex);
        return events_.gone_peers;
    }
    // Waits until `ready` holds for the recorded events, up to 5 s.
    bool wait(const std::function<bool(const ScriptedHelper&)>& ready) const {
        std::unique_lock lock(events_.mutex);
        return events_.changed.wait_for(lock, std::chrono::seconds(5), [&] {
            lock.unlock();
            bool done = ready(*this);
            lock.lock();
            return done;
        });
    }
    // Ends the reading thread and drops the listener: no helper any more.
    void stop() {
        if (!reading_.joinable()) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stopping_.get(), &one, sizeof one);
        reading_.join();
        listener_.reset();
    }

private:
    // Room for the many connections of one test at once.
    static socket::Admission roomy() { return {nullptr, socket::PeerBounds{64, 64, 64}, {}}; }

    void serve(std::expected<socket::Listener, socket::LinkError> listener) {
        if (!listener) return;
        listener_.emplace(std::move(*listener));
        reading_ = std::thread([this] {
            for (;;) {
                auto event = listener_->next(std::chrono::steady_clock::time_point::max(), stopping_.get());
                if (!event) return;  // stopping
                if (auto* request = std::get_if<socket::Request>(&*event)) {
                    events_.request(std::move(*request));
                } else {
                    events_.gone(std::get<socket::Gone>(*event).peer);
                }
            }
        });
    }

    struct Sink {
        mutable std::mutex mutex;
        std::condition_variable changed;
        Script script;
        std::vector<std::vector<std::uint8_t>> requests;
        std::vector<socket::PeerId> peers;
        std::vector<socket::PeerId> gone_peers;
        std::vector<std::thread> answering;
        std::map<socket::PeerId, std::shared_future<void>> last_sent;  // each peer's latest answer

        void request(socket::Request request) {
            Answer answer;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request.bytes);
                peers.push_back(request.peer);
                if (script) answer = script(request.bytes);
            }
            changed.notify_all();
            if (answer.reply) {
                // Answered on a thread of its own, so that a delayed answer holds up no other
                // peer, but, as the run loop answers, never before the peer's earlier requests.
                std::lock_guard lock(mutex);
                std::promise<void> sent;
                auto before = std::exchange(last_sent[request.peer], sent.get_future().share());
                answering.emplace_back([answer = std::move(answer), responder = std::move(request.responder),
                                        before = std::move(before), sent = std::move(sent)]() mutable {
                    std::this_thread::sleep_for(answer.delay);
                    if (before.valid()) before.wait();
                    responder.send(*answer.reply);
                    sent.set_value();
                });
            }
        }
        void gone(socket::PeerId peer) {
            {
                std::lock_guard lock(mutex);
                gone_peers.push_back(peer);
            }
            changed.notify_all();
        }
        void finish() {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mutex);
                threads.swap(answering);
            }
            for (auto& t : threads) t.join();
        }
    };

    TempFolder folder_;
    std::string service_;
    mutable Sink events_;
    std::optional<socket::Listener> listener_;
    socket::Fd stopping_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // written to end the reading thread
    std::thread reading_;
};

}  // namespace helper_link::testing
