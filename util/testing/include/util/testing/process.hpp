#pragma once

// A child process for tests: its standard input is a pipe the test writes lines to (or
// closes, which tells many children to end), and its standard output is read line by line.
// It is killed and reaped when dropped before it ended.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace util::testing {

inline bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Where a child's standard error goes.
struct Errors {
    static Errors apart() { return {}; }  // to the test's own
    static Errors with_output() { return {true, {}}; }  // into its standard output, read with it
    static Errors appended_to(std::string file) { return {false, std::move(file)}; }

    bool into_output = false;
    std::string file;
};

// Whether a child shares the test's process group, and with it the job control of the shell
// that runs the tests, or has a group of its own.
enum class Group { the_tests, its_own };

class Process {
public:
    // `argv[0]` is looked up on the PATH unless it is a path.
    explicit Process(const std::vector<std::string>& argv, const Errors& errors = Errors::apart(),
                     Group group = Group::the_tests) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (errors.into_output) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        if (!errors.file.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.file.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
        }
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        switch (group) {
            case Group::the_tests: break;
            case Group::its_own:
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
                posix_spawnattr_setpgroup(&attributes, 0);
                break;
        }
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        close_input();
        if (stdout_ >= 0) ::close(stdout_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // One line to its standard input; false when it no longer reads (a test that may write
    // to a child that has ended ignores SIGPIPE).
    bool send(const std::string& line) {
        const std::string text = line + "\n";
        for (std::size_t sent = 0; sent < text.size();) {
            const auto wrote = ::write(stdin_, text.data() + sent, text.size() - sent);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            sent += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    // The next line of output, or none when the child ends or nothing comes in time.
    std::optional<std::string> line(std::chrono::milliseconds within = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                auto text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const auto got = ::read(stdout_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Reads lines until `wanted`; false when the output ended or fell silent first.
    bool wait_for_line(std::string_view wanted, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        while (const auto next = line(within)) {
            if (*next == wanted) return true;
        }
        return false;
    }

    // Everything the child still writes until it closes its output.
    std::string rest(std::chrono::milliseconds within) {
        std::string all;
        while (const auto next = line(within)) all += *next + "\n";
        return all + std::exchange(buffer_, {});
    }

    void close_input() {
        if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    }

    // Waits for it to end: its exit status, or 128 + the signal that ended it.
    int wait() {
        if (status_) return *status_;
        if (pid_ <= 0) return -1;
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return *status_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace util::testing
