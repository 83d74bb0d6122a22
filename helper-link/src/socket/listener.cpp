// The helper's listener. Its own thread only accepts connections and checks each peer
// against the requirement before reading anything of it; an admitted peer joins a list
// under a mutex, and an eventfd tells the reading thread. That thread, the run loop's,
// polls the admitted peers' connections itself (with a descriptor of its own for its other
// events) in `next`, reads what a readable peer has queued (the app's questions come back
// to back) with one call, checks each message's token and sender and then the process once
// for them all, and returns them one at a time, a peer's in order and the peers' in turn;
// so a request wakes no thread but the run loop's, and questions sent together cost one
// wake and one check. A run loop that takes seconds over one request never holds up the
// door: new peers are still accepted and checked, only their requests wait in their
// connections. Each connection is read in order, and its end comes once it has nothing
// left. Replies are sent from the run loop's thread through the Responder, never blocking
// it; the replies to questions read together and handed out one right after the other go
// out together with one call, unless the later one may take long, so that the pair costs
// the helper one send and no reply waits behind slow work.

#include "helper_link/socket/listener.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "datagram.hpp"
#include "helper_link/socket/activation.hpp"
#include "helper_link/socket/notice.hpp"
#include "peer_check.hpp"

namespace helper_link::socket {

namespace detail {

struct Peer {
    Fd fd;
    PeerId id;
    pid_t pid = 0;
    // The process that was checked when it connected. Each message must come from it, not
    // merely from its pid: a process that took the number over after it ended could have
    // sent and then executed the required program.
    Checked process;
    std::vector<gid_t> groups;  // its supplementary groups when it connected
    std::vector<std::uint8_t> token;
    std::uint64_t numbered = 0;  // its requests read so far; the reading thread's

    // The replies that wait for the next one's (see Responder), under `outbox_mutex`, as a
    // reply may be sent from any thread.
    std::mutex outbox_mutex;
    std::vector<Dictionary> held;
    std::uint64_t handed = 0;  // its requests handed out so far
    bool may_hold = false;     // the reply to the one handed out last may wait
};

}  // namespace detail

PeerId PeerId::next() noexcept {
    static std::atomic<std::uint64_t> counter{0};
    return PeerId{counter.fetch_add(1, std::memory_order_relaxed)};
}

Process Process::of(pid_t pid) {
    // The 22nd field of /proc/<pid>/stat, counted after the name in parentheses, which may
    // itself hold spaces and parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return {};
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return {};
    std::string_view rest = std::string_view(line).substr(name_end + 1);
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return {};
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::uint64_t started = 0;
            const auto [at, error] = std::from_chars(rest.data(), rest.data() + end, started);
            if (error != std::errc{} || at != rest.data() + end) return {};
            return {pid, started};
        }
        rest.remove_prefix(end);
    }
    return {};
}

bool same_process(const PeerId& a, const PeerId& b) noexcept { return a.process.known() && a.process == b.process; }

std::string_view text(Rule rule) noexcept {
    switch (rule) {
    case Rule::Ended: return "it ended before it could be checked";
    case Rule::Namespace: return "it runs in another pid namespace";
    case Rule::User: return "its user may not use the helper";
    case Rule::Executable: return "it doesn't run the required program";
    case Rule::Place: return "the required program isn't in a protected place";
    case Rule::Code: return "it runs code from outside a protected place";
    case Rule::Tracer: return "a debugger traces it";
    case Rule::Sender: return "a message came without its connection's token or from another process";
    case Rule::TooManyOfProcess: return "its process has too many connections already";
    case Rule::TooManyOfUser: return "its user has too many connections already";
    case Rule::TooMany: return "the helper has too many connections already";
    }
    return "it broke a rule";
}

std::string_view text(LinkError error) noexcept {
    switch (error) {
    case LinkError::ServiceName:
        return "the service name can't be used";
    case LinkError::Requirement:
        return "the code signing requirement can't be used";
    case LinkError::RuntimeFolder:
        return "XDG_RUNTIME_DIR isn't set to a folder, and the user's socket goes there";
    }
    return "the service name can't be used";
}

namespace {

// The words of a requirement; an executable's path may be relative to `folder` when one is
// given.
std::optional<Requirement> parse_words(std::string_view text, std::string_view folder) {
    Requirement requirement;
    bool has_executable = false;
    constexpr std::string_view space = " \t\r\n";
    while (true) {
        auto start = text.find_first_not_of(space);
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        auto word = text.substr(0, text.find_first_of(space));
        text.remove_prefix(word.size());
        if (word.starts_with("exe=")) {
            auto path = word.substr(4);
            if (has_executable || path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
            if (path.starts_with('/')) {
                requirement.executable = std::string(path);
            } else if (!folder.empty()) {
                requirement.executable = (std::filesystem::path(folder) / path).lexically_normal().string();
            } else {
                return std::nullopt;
            }
            has_executable = true;
        } else if (word.starts_with("uid=")) {
            auto digits = word.substr(4);
            std::uint32_t uid = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
            if (requirement.uid || digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
                uid == static_cast<std::uint32_t>(-1)) {
                return std::nullopt;
            }
            requirement.uid = static_cast<uid_t>(uid);
        } else if (word == "protected" && !requirement.protected_place) {
            requirement.protected_place = true;
        } else {
            return std::nullopt;
        }
    }
    if (!has_executable) return std::nullopt;
    return requirement;
}

}  // namespace

std::optional<Requirement> Requirement::parse(std::string_view text) { return parse_words(text, {}); }

std::optional<std::string> Requirement::installed(std::string_view text, std::string_view folder) {
    if (!folder.starts_with('/')) return std::nullopt;
    auto requirement = parse_words(text, folder);
    if (!requirement || requirement->executable.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    std::string form = "exe=" + requirement->executable;
    if (requirement->uid) form += " uid=" + std::to_string(*requirement->uid);
    return form + " protected";
}

namespace {

constexpr std::size_t largest_request = 64;

// Called through syscall(): Debian 12's <sys/pidfd.h> lacks C linkage for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The program a process runs, as /proc names it; empty when it can't be read.
std::string executable_of(pid_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : path.string();
}

// The supplementary groups of a connection's peer, as they were when it connected.
std::vector<gid_t> groups_of(int connection) {
    std::vector<gid_t> groups(16);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE || size / sizeof(gid_t) <= groups.size()) return {};
        groups.resize(size / sizeof(gid_t));
    }
}

void set_flag(int fd, int option) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
}

}  // namespace

struct Listener::State {
    Fd socket;
    Notice wake;  // posted when the listener ends
    detail::Rules rules;
    PeerBounds bounds;
    std::function<void(const Refusal&)> refused;
    std::string bound_path;  // unlinked at the end when this process made it
    struct stat bound{};
    std::thread thread;

    // The admitted peers not yet dropped, in the order they came: the listener's thread adds
    // them (and counts them for the bounds), the reading thread drops them.
    std::mutex peers_mutex;
    std::vector<std::shared_ptr<detail::Peer>> peers;
    Notice admitted;  // posted for each peer added; the reading thread polls it

    // The reading thread's own: the peers as it last polled them, and the one whose turn
    // comes first at the next poll.
    std::vector<std::shared_ptr<detail::Peer>> polled_peers;
    std::vector<pollfd> polled;
    std::size_t turn = 0;
    // What the reads of the peers gave that `next` hasn't returned yet: for each peer in
    // turn what it gave, in order, handed out one of each peer at a time; and the messages
    // as the last read received them.
    struct Pending {
        std::shared_ptr<detail::Peer> peer;
        std::deque<PeerEvent> events;
    };
    std::deque<Pending> ready;
    std::vector<detail::Received> received;
    // The peer whose replies may wait for its next one's, if any.
    std::shared_ptr<detail::Peer> holding;

    void run();
    void admit(Fd connection);
    // The bound a new peer of this process and user would cross, if any; under peers_mutex.
    std::optional<Rule> crowded(pid_t pid, uid_t uid) const;
    void report(pid_t pid, uid_t uid, const detail::Refused& refused);
    // What a readable peer gave: its messages, then its end when it closed, broke or failed
    // the checks (and is dropped); nothing after all.
    std::deque<PeerEvent> read(const std::shared_ptr<detail::Peer>& peer, short revents);
    // The requests of those `received` that pass the checks, added to `events`, up to the
    // first that doesn't (reported); whether all passed.
    bool take_checked(const std::shared_ptr<detail::Peer>& peer, std::deque<PeerEvent>& events);
    void drop(const std::shared_ptr<detail::Peer>& peer);
    // Notes that `event`, the first of `pending`, is handed out; `rest_follows` when the
    // rest of `pending` comes next.
    void hand_out(const PeerEvent& event, const Pending& pending, bool rest_follows);
    // Sends the replies that wait, if any, and lets none wait any more.
    void send_held();
};

namespace {

// What is left of the time until `due`, for ppoll.
timespec left_until(std::chrono::steady_clock::time_point due) {
    const auto now = std::chrono::steady_clock::now();
    if (due <= now) return {};
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<std::time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
}

}  // namespace

void Listener::State::run() {
    // Out of descriptors, the waiting connection stays queued and the socket stays
    // readable: leave it out of the next poll for a while instead of spinning on it.
    bool accept_paused = false;
    for (;;) {
        pollfd watched[2] = {{wake.get(), POLLIN, 0}, {socket.get(), static_cast<short>(accept_paused ? 0 : POLLIN), 0}};
        if (::poll(watched, 2, accept_paused ? 100 : -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        accept_paused = false;
        if (watched[0].revents != 0) return;  // the listener ends
        if ((watched[1].revents & POLLIN) != 0) {
            for (;;) {
                int fd = ::accept4(socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    accept_paused = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                    break;
                }
                admit(Fd(fd));
            }
        }
    }
}

void Listener::State::admit(Fd connection) {
    ucred creds{};
    socklen_t size = sizeof creds;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &creds, &size) != 0) return;
    // Refused peers are closed unread: nothing of theirs reaches the run loop. Only this
    // thread adds peers, so none comes in between this count and the addition below.
    std::optional<Rule> bound;
    {
        std::lock_guard lock(peers_mutex);
        bound = crowded(creds.pid, creds.uid);
    }
    if (bound) {
        report(creds.pid, creds.uid, {*bound, {}});
        return;
    }
    int raw = -1;
    socklen_t raw_size = sizeof raw;
    Fd pidfd;
    if (::getsockopt(connection.get(), SOL_SOCKET, detail::so_peerpidfd, &raw, &raw_size) == 0 && raw >= 0) {
        pidfd = Fd(raw);
    } else {
        pidfd = Fd(pidfd_open(creds.pid));
    }
    auto groups = groups_of(connection.get());
    auto process = detail::check(rules, creds.pid, creds.uid, groups, pidfd);
    if (!process) {
        report(creds.pid, creds.uid, process.error());
        return;
    }

    auto peer = std::make_shared<detail::Peer>();
    set_flag(connection.get(), SO_PASSCRED);
    peer->token.resize(detail::token_size);
    if (::getrandom(peer->token.data(), peer->token.size(), 0) != static_cast<ssize_t>(peer->token.size())) return;
    std::vector<std::uint8_t> hello(std::begin(detail::hello_magic), std::end(detail::hello_magic));
    hello.insert(hello.end(), peer->token.begin(), peer->token.end());
    peer->fd = std::move(connection);
    peer->pid = creds.pid;
    peer->process = std::move(*process);
    peer->groups = std::move(groups);
    peer->id = PeerId::next();
    peer->id.process = Process::of(creds.pid);
    {
        std::lock_guard lock(peers_mutex);
        peers.push_back(peer);
    }
    admitted.post();
    // Greeted once the reading thread can find it, so that whatever it sends next is read. A
    // hello that can't be sent (it hung up already) leaves a broken connection, whose end the
    // reading thread reports.
    detail::send_datagram(peer->fd.get(), hello);
}

std::optional<Rule> Listener::State::crowded(pid_t pid, uid_t uid) const {
    if (peers.size() >= bounds.overall) return Rule::TooMany;
    std::size_t of_user = 0, of_process = 0;
    for (const auto& peer : peers) {
        of_user += peer->process.uid == uid;
        of_process += peer->pid == pid;
    }
    if (of_process >= bounds.per_process) return Rule::TooManyOfProcess;
    if (of_user >= bounds.per_user) return Rule::TooManyOfUser;
    return std::nullopt;
}

void Listener::State::report(pid_t pid, uid_t uid, const detail::Refused& refused) {
    // A process that ended is no refusal to speak of.
    if (refused.rule == Rule::Ended || !this->refused) return;
    this->refused(Refusal{pid, uid, executable_of(pid), refused.rule, refused.detail});
}

std::expected<PeerEvent, Woken> Listener::next(std::chrono::steady_clock::time_point due, int other) {
    State& s = *state_;
    for (;;) {
        if (!s.ready.empty()) {
            auto& pending = s.ready.front();
            PeerEvent event = std::move(pending.events.front());
            pending.events.pop_front();
            s.hand_out(event, pending, s.ready.size() == 1);
            if (!pending.events.empty()) s.ready.push_back(std::move(pending));
            s.ready.pop_front();
            return event;
        }
        // No reply waits while this thread does.
        s.send_held();
        {
            std::lock_guard lock(s.peers_mutex);
            s.polled_peers = s.peers;
        }
        s.polled.clear();
        s.polled.push_back({other, POLLIN, 0});
        s.polled.push_back({s.admitted.get(), POLLIN, 0});
        for (const auto& peer : s.polled_peers) s.polled.push_back({peer->fd.get(), POLLIN, 0});
        const timespec left = left_until(due);
        const int ready = ::ppoll(s.polled.data(), s.polled.size(), &left, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        // A poll that fails (out of memory) waits no longer than a time-out would.
        if (ready <= 0) return std::unexpected(Woken::Due);
        if (s.polled[0].revents != 0) return std::unexpected(Woken::Other);
        if (s.polled[1].revents != 0) s.admitted.clear();
        const std::size_t count = s.polled_peers.size();
        const std::size_t first = s.turn;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = (first + k) % count;
            const short revents = s.polled[i + 2].revents;
            if (revents == 0) continue;
            if (auto events = s.read(s.polled_peers[i], revents); !events.empty()) {
                if (s.ready.empty()) s.turn = i + 1;
                s.ready.push_back({s.polled_peers[i], std::move(events)});
            }
        }
    }
}

std::deque<PeerEvent> Listener::State::read(const std::shared_ptr<detail::Peer>& peer, short revents) {
    std::deque<PeerEvent> events;
    if ((revents & POLLIN) != 0) {
        switch (detail::receive_datagrams(peer->fd.get(), received)) {
            case detail::Io::WouldBlock: return events;
            case detail::Io::Done:
                if (take_checked(peer, events)) return events;
                break;
            case detail::Io::Closed: take_checked(peer, events); break;
            case detail::Io::Failed: break;
        }
    }
    drop(peer);
    events.push_back(PeerEvent{Gone{peer->id}});
    return events;
}

bool Listener::State::take_checked(const std::shared_ptr<detail::Peer>& shared, std::deque<PeerEvent>& events) {
    detail::Peer& peer = *shared;
    // The same process as at the start, one that saw the hello, and still qualifying.
    std::array<std::span<const std::uint8_t>, detail::max_batch> bodies;
    std::size_t sent_by_peer = 0;
    for (; sent_by_peer < received.size(); ++sent_by_peer) {
        const detail::Received& in = received[sent_by_peer];
        const auto body = detail::message_body(in.bytes, in.creds, peer.token, {peer.pid, peer.process.uid});
        if (!body) {
            report(in.creds ? in.creds->pid : peer.pid, in.creds ? in.creds->uid : peer.process.uid,
                   {body.error(), {}});
            break;
        }
        bodies[sent_by_peer] = *body;
    }
    // One check of the process covers every message read before it, as a check for each
    // would: each was sent before it.
    if (sent_by_peer > 0) {
        if (auto refused = detail::recheck(rules, peer.process, peer.groups, std::chrono::steady_clock::now())) {
            report(peer.pid, peer.process.uid, *refused);
            return false;
        }
    }
    for (std::size_t k = 0; k < sent_by_peer; ++k) {
        std::vector<std::uint8_t> request;
        if (!received[k].truncated) {
            // Descriptors the app passed are never used: they close with the next read and
            // the dictionary.
            if (auto dictionary = decode(bodies[k], received[k].fds);
                dictionary && length(*dictionary) <= largest_request) {
                request = bytes(*dictionary).value_or(std::vector<std::uint8_t>{});
            }
        }
        events.push_back(PeerEvent{Request{std::move(request), Responder(shared, ++peer.numbered), peer.id}});
    }
    return sent_by_peer == received.size();
}

void Listener::State::drop(const std::shared_ptr<detail::Peer>& peer) {
    {
        std::lock_guard lock(peers_mutex);
        std::erase(peers, peer);
    }
    // A Responder may still hold the descriptor; shutting down ends the connection now.
    ::shutdown(peer->fd.get(), SHUT_RDWR);
}

void Listener::State::hand_out(const PeerEvent& event, const Pending& pending, bool rest_follows) {
    const auto* request = std::get_if<Request>(&event);
    if (request == nullptr || holding != pending.peer) send_held();
    if (request == nullptr) return;
    // Only a reply whose request the very next one follows, and isn't one that may take
    // long, waits for that one's.
    const auto* following = rest_follows && !pending.events.empty() ? std::get_if<Request>(&pending.events.front())
                                                                    : nullptr;
    const auto decoded = following != nullptr ? message::Request::decode(following->bytes) : std::nullopt;
    const bool hold = following != nullptr && !(decoded && decoded->may_take_long());
    detail::Peer& peer = *pending.peer;
    std::lock_guard lock(peer.outbox_mutex);
    ++peer.handed;
    peer.may_hold = hold;
    if (hold) holding = pending.peer;
}

namespace {

// Sends `replies` with one call and forgets them. A peer that doesn't take its replies
// loses the connection rather than stall the helper.
bool send_out(detail::Peer& peer, std::vector<Dictionary>& replies) {
    const bool sent = detail::send_datagrams(peer.fd.get(), detail::Encoded(replies).messages()).io == detail::Io::Done;
    replies.clear();
    if (!sent) ::shutdown(peer.fd.get(), SHUT_RDWR);
    return sent;
}

}  // namespace

void Listener::State::send_held() {
    if (!holding) return;
    std::lock_guard lock(holding->outbox_mutex);
    holding->may_hold = false;
    if (!holding->held.empty()) send_out(*holding, holding->held);
    holding.reset();
}

bool Responder::send(Dictionary reply) {
    if (!peer_) return false;
    std::lock_guard lock(peer_->outbox_mutex);
    peer_->held.push_back(std::move(reply));
    if (peer_->may_hold && peer_->handed == number_) return true;
    return send_out(*peer_, peer_->held);
}

// ---- Listening ----

std::optional<Fd> activated_socket() {
    const auto count = passed_fds(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!count) return std::nullopt;
    for (int fd = first_passed_fd; fd < first_passed_fd + *count; ++fd) {
        int type = 0, domain = 0, listening = 0;
        socklen_t size = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) continue;
        size = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) continue;
        size = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return Fd(fd);
    }
    return std::nullopt;
}

namespace {

std::expected<Requirement, LinkError> requirement_of(std::string_view text) {
    auto requirement = Requirement::parse(text);
    if (!requirement) return std::unexpected(LinkError::Requirement);
    return *requirement;
}

// The system helper's socket folder must be safe from everyone else, so that nothing can
// be planted or swapped in it: a folder itself (no symbolic link) of root's, or of the
// helper's own user when it runs as one (tests), that no one else may write to.
bool is_closed_to_others(const std::string& folder) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const bool owned = st.st_uid == 0 || st.st_uid == ::geteuid();
    return owned && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Binds so that the socket file is made with exactly `mode`. The file gets the socket's
// own mode less the umask; a thread of its own clears the umask for itself alone. Nothing
// is changed by path afterwards, which would follow whatever was planted there meanwhile.
bool bind_with_mode(int fd, const sockaddr_un& address, mode_t mode) {
    bool bound = false;
    std::thread([&] {
        if (::unshare(CLONE_FS) != 0) return;
        ::umask(0);
        bound = ::fchmod(fd, mode) == 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }).join();
    return bound;
}

// Binds the service's socket, in its folder (made when missing: only the system's socket
// unit makes it otherwise), which for the system's socket must be closed to others; a
// stale socket file of an earlier run is replaced, a live one (another helper listening)
// is left alone.
std::expected<Fd, LinkError> bind_socket(const std::string& path, Domain domain) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty() && ::mkdir(folder.c_str(), domain == Domain::System ? 0755 : 0700) != 0 && errno != EEXIST) {
        return std::unexpected(LinkError::ServiceName);
    }
    if (domain == Domain::System && !is_closed_to_others(folder)) {
        return std::unexpected(LinkError::ServiceName);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return std::unexpected(LinkError::ServiceName);
        Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (probe && ::connect(probe.get(), name, sizeof address) == 0) return std::unexpected(LinkError::ServiceName);
        ::unlink(path.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Anyone may knock on the system helper's door; the peer check decides who gets in.
    if (!fd || !bind_with_mode(fd.get(), address, domain == Domain::System ? 0666 : 0600)) {
        return std::unexpected(LinkError::ServiceName);
    }
    if (::listen(fd.get(), 16) != 0) return std::unexpected(LinkError::ServiceName);
    return fd;
}

}  // namespace

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;

Listener::~Listener() {
    if (!state_) return;
    state_->wake.post();
    if (state_->thread.joinable()) state_->thread.join();
    for (const auto& peer : state_->peers) ::shutdown(peer->fd.get(), SHUT_RDWR);
    struct stat st{};
    if (!state_->bound_path.empty() && ::lstat(state_->bound_path.c_str(), &st) == 0 && same_file(st, state_->bound)) {
        ::unlink(state_->bound_path.c_str());
    }
}

namespace {

// The path a listening socket is bound to; empty for none.
std::string bound_path_of(int socket) {
    sockaddr_un address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sun_family != AF_UNIX ||
        size <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == 0) {
        return {};
    }
    return std::string(address.sun_path, ::strnlen(address.sun_path, sizeof address.sun_path));
}

}  // namespace

std::expected<Listener, LinkError> Listener::adopt(Fd socket, Domain domain, std::string_view requirement,
                                                   Admission admission) {
    auto parsed = requirement_of(requirement);
    if (!parsed) return std::unexpected(parsed.error());
    if (!socket) return std::unexpected(LinkError::ServiceName);
    struct stat own_namespace{};
    if (::stat("/proc/self/ns/pid", &own_namespace) != 0) return std::unexpected(LinkError::ServiceName);
    auto state = std::make_unique<State>();
    state->wake = Notice::make();
    state->admitted = Notice::make();
    if (!state->wake || !state->admitted) return std::unexpected(LinkError::ServiceName);
    ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
    state->rules = detail::Rules{
        .requirement = std::move(*parsed),
        .domain = domain,
        .socket_path = domain == Domain::System ? bound_path_of(socket.get()) : std::string(),
        .sessions = domain == Domain::System ? std::move(admission.sessions) : nullptr,
        .pid_namespace = {own_namespace.st_dev, own_namespace.st_ino},
        .owner = ::geteuid(),
    };
    state->bounds = admission.bounds;
    state->refused = std::move(admission.refused);
    state->socket = std::move(socket);
    // Named, so that what it costs reads apart in the system's tools.
    state->thread = std::thread([s = state.get()] {
        ::pthread_setname_np(::pthread_self(), "link-listener");
        s->run();
    });
    return Listener(std::move(state));
}

std::expected<Listener, LinkError> Listener::listen(std::string_view service, Domain domain,
                                                    std::string_view requirement, Admission admission) {
    if (service.find('\0') != std::string_view::npos) return std::unexpected(LinkError::ServiceName);
    auto parsed = requirement_of(requirement);
    if (!parsed) return std::unexpected(parsed.error());
    if (auto handed = activated_socket()) {
        return adopt(std::move(*handed), domain, requirement, std::move(admission));
    }
    if (!socket_folder(domain)) return std::unexpected(LinkError::RuntimeFolder);
    auto path = socket_path(service, domain);
    if (!path) return std::unexpected(LinkError::ServiceName);
    auto socket = bind_socket(*path, domain);
    if (!socket) return std::unexpected(socket.error());
    struct stat bound{};
    ::lstat(path->c_str(), &bound);
    auto listener = adopt(std::move(*socket), domain, requirement, std::move(admission));
    if (listener) {
        listener->state_->bound_path = *path;
        listener->state_->bound = bound;
    } else {
        ::unlink(path->c_str());
    }
    return listener;
}

}  // namespace helper_link::socket
