#pragma once
// Small fixtures of the helper's tests: the lines the helper logs, and child programs with
// their output on a pipe; a temporary folder from the link's tests.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/system/log.hpp"
#include "scripted_helper.hpp"  // the link's test helpers: TempFolder, own_executable

extern char** environ;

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

// A program run with its output on a pipe (and its standard error, when asked) and its
// input on another that closes when the Child is dropped (or `close_input` is called); it
// is reaped at the end.
class Child {
public:
    enum class Errors { Apart, WithOutput };

    explicit Child(std::vector<std::string> args, Errors errors = Errors::Apart) {
        int out_pipe[2], in_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        if (errors == Errors::WithOutput) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_pipe[1]);
        ::close(in_pipe[0]);
        out_ = out_pipe[0];
        in_ = in_pipe[1];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }
    void close_input() {
        if (in_ >= 0) ::close(std::exchange(in_, -1));
    }
    // The next line of its output; empty when it ended or said nothing in time.
    std::string line() {
        const auto until = deadline();
        std::string text;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return {};
            char c;
            if (::read(out_, &c, 1) != 1) return {};
            if (c == '\n') return text;
            text.push_back(c);
        }
    }
    // Reads lines until `wanted`; false when the output ended or fell silent first.
    bool wait_for_line(std::string_view wanted) {
        for (std::string got = line(); !got.empty(); got = line()) {
            if (got == wanted) return true;
        }
        return false;
    }
    // Waits for it to end; its wait status.
    int wait() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

}  // namespace helper::testing
