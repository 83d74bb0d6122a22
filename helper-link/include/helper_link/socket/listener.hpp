#pragma once

// The helper's side of the link: its listening SOCK_SEQPACKET socket, the thread that
// accepts and checks new peers, and the reading of the admitted peers' messages, which the
// run loop does on its own thread (`Listener::next`), so that a request wakes that thread
// alone.
//
// Trust: before the helper reads anything of a new connection it checks the connecting
// process from the kernel's credentials and its /proc folder: its user, the required
// executable by device and inode, every file mapped as code into it in a protected place,
// no tracer. Then it sends a hello with a random token. Every later datagram must carry
// that token and come from the same, still qualifying, process. A process that queues a
// request and then executes the real app never saw the token; a child that inherited the
// socket sends with its own pid; an exec after the hello shows in the next message.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "helper_link/message.hpp"
#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/fd.hpp"
#include "helper_link/socket/memory.hpp"
#include "helper_link/socket/path.hpp"

namespace helper_link::socket {

// The process behind a connection: its pid and when it started, which no later process
// of that pid shares. Zero when the system didn't tell.
struct Process {
    pid_t pid = 0;
    std::uint64_t started = 0;  // clock ticks after boot

    static Process of(pid_t pid);
    bool known() const noexcept { return pid != 0 && started != 0; }
    friend auto operator<=>(const Process&, const Process&) = default;
};

// The number the helper gives each accepted connection (0, 1, 2, ... for the process),
// and the process that made it.
struct PeerId {
    std::uint64_t value = 0;
    Process process{};
    static PeerId next() noexcept;
    friend auto operator<=>(const PeerId&, const PeerId&) = default;
};

// Two connections of one process: the same app, also after it lost its first connection.
bool same_process(const PeerId& a, const PeerId& b) noexcept;

// RuntimeFolder: the user's socket has no folder, as XDG_RUNTIME_DIR isn't set.
enum class LinkError { ServiceName, Requirement, RuntimeFolder };
std::string_view text(LinkError error) noexcept;

// Which program may connect: "exe=<absolute path>", optionally "uid=<number>" and
// "protected" (the executable must lie in a protected place: it and every folder above it
// belong to root, or to the helper's own user, and no one else may change them), separated
// by white space.
struct Requirement {
    std::string executable;
    std::optional<uid_t> uid;
    bool protected_place = false;

    static std::optional<Requirement> parse(std::string_view text);

    // The form of `text` for an installed helper whose own folder is `folder`: an executable
    // named relative to that folder ("exe=../bin/tessaline") made absolute, and "protected"
    // added. None when the text doesn't parse, or the resolved path has white space in it.
    static std::optional<std::string> installed(std::string_view text, std::string_view folder);
};

// Which users have an active session on one of the computer's seats, as logind says: those
// a system helper lets in besides root and the members of its socket's group. Asked on the
// listener's thread when a peer connects, and on the thread that reads the peers at most once
// a second while it stays, so it must answer quickly, from either thread.
class Sessions {
public:
    virtual ~Sessions() = default;
    virtual bool active_local(uid_t uid) = 0;
};

// Why the helper refused a peer.
enum class Rule {
    Ended,             // it ended before it could be checked (not reported)
    Namespace,         // it runs in another pid namespace
    User,              // its user may not use the helper
    Executable,        // it doesn't run the required program
    Place,             // the required program isn't in a protected place
    Code,              // code mapped into it from outside a protected place, or anonymously
    Tracer,            // a debugger traces it
    Sender,            // a message without the connection's token, or from another process
    TooManyOfProcess,  // the bounds below
    TooManyOfUser,
    TooMany,
};
std::string_view text(Rule rule) noexcept;

// A refused peer: its process, its user, the program it runs (as /proc names it; empty when
// unknown) and the rule it broke, with what broke it when there is more to say.
struct Refusal {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string executable;
    Rule rule = Rule::Ended;
    std::string detail;
};

// How many peers the helper keeps at once; a connection beyond them is refused at once, so
// that no one process, nor one user, can crowd out the app's own connection. Each costs the
// helper three descriptors (the connection, the process's /proc folder and its status).
struct PeerBounds {
    std::size_t overall = 32;
    std::size_t per_user = 8;
    std::size_t per_process = 4;
};

// Whom a listener lets in besides the required program, how many at once, and who hears of
// the peers it refuses.
struct Admission {
    // In the system's domain, the users with an active local session; none: no one's.
    std::shared_ptr<Sessions> sessions;
    PeerBounds bounds;
    // Told of each refusal: at a connection, on the listener's thread; by a message (the peer
    // is then dropped, and its end follows), on the thread that reads the peers. Must not
    // block. None: refusals go untold.
    std::function<void(const Refusal&)> refused;
};

namespace detail {
struct Peer;
}

// What the helper needs to answer one request. The reply to a request that its peer sent
// together with the next one, when the listener hands that one out right after it and it
// won't take long, waits to go out with that one's reply in one call; never longer than
// until the listener hands out anything else or waits again.
class Responder {
public:
    // For the peer's `number`th request (1, 2, ...).
    Responder(std::shared_ptr<detail::Peer> peer, std::uint64_t number) : peer_(std::move(peer)), number_(number) {}

    // Sends the reply, with the ring's memory when there is one. Never blocks and never
    // raises SIGPIPE: a peer that doesn't read its replies loses its connection. False when
    // the reply couldn't be sent.
    bool send(const message::Reply& reply, const std::shared_ptr<Memory>& ring = nullptr) {
        return send(reply_dictionary(reply, ring));
    }
    bool send(Dictionary reply);

private:
    std::shared_ptr<detail::Peer> peer_;
    std::uint64_t number_;
};

// A peer's message, and what answers it.
struct Request {
    std::vector<std::uint8_t> bytes;  // the "m" data; empty when missing, not data or longer than 64 bytes
    Responder responder;
    PeerId peer;
};

// A peer's connection ended: closed by either side, broken, or refused by a message's check.
struct Gone {
    PeerId peer;
};

using PeerEvent = std::variant<Request, Gone>;

// Why `Listener::next` returned without a peer's event.
enum class Woken {
    Due,    // the deadline came
    Other,  // the caller's other descriptor is readable
};

// The helper's listening socket, with the thread that accepts and checks new peers; dropping
// it closes every connection.
class Listener {
public:
    // Takes the socket that systemd passed (LISTEN_FDS), or binds the service's own socket,
    // made with its mode (0666 system, 0600 user); a system socket only in a folder that no
    // one else may write to. Who may connect besides running the required program: in the
    // user's domain the helper's own user; in the system's, root, the members of the
    // socket's group (unless that is root's) and the users with an active local session.
    static std::expected<Listener, LinkError> listen(std::string_view service, Domain domain,
                                                     std::string_view requirement, Admission admission = {});
    // Serves an already listening socket.
    static std::expected<Listener, LinkError> adopt(Fd socket, Domain domain, std::string_view requirement,
                                                    Admission admission = {});

    // The next message of an admitted peer, read and checked on the calling thread, or a
    // peer's end, which comes after its messages; one thread at a time calls it (the run
    // loop's). Until it is called, new peers are still accepted and checked, and their
    // messages wait in their connections. Peers take turns, so that one that sends without
    // pause can't hold up the others. Waits until there is one, `other` (a descriptor of the
    // caller's own; -1 for none) is readable, which goes first, or `due` has come.
    std::expected<PeerEvent, Woken> next(std::chrono::steady_clock::time_point due, int other = -1);

    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    struct State;

private:
    explicit Listener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The listening AF_UNIX SOCK_SEQPACKET socket systemd passed to this process, if any; the
// LISTEN_* variables are cleared so that children don't take it too.
std::optional<Fd> activated_socket();

}  // namespace helper_link::socket
