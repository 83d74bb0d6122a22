#pragma once
// The app and its helper talk over one Unix-domain SOCK_SEQPACKET socket per service.
// Each datagram holds one small typed dictionary (data, unsigned 64-bit, shared memory);
// shared memory travels as a sealed memfd passed with SCM_RIGHTS. A reply is the next
// datagram on the same connection, so one request is in flight at a time.
//
// Trust: before the helper reads anything of a new connection it checks the connecting
// process against its peer requirement (the executable by device and inode, optionally
// the user id) from the kernel's credentials, then sends a hello with a random token.
// Every later datagram must carry that token and come from the same, still qualifying,
// process. A process that queues a request and then executes the real app never saw the
// token; a child that inherited the socket sends with its own pid.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "audio_ring/ring.hpp"
#include "helper_link/message.hpp"

namespace helper_link::xpc {

// An owned file descriptor, closed on drop.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

inline constexpr std::string_view message_key = "m";
inline constexpr std::string_view ring_key = "ring";
inline constexpr std::string_view size_key = "size";

// The most bytes of one datagram; the largest reply (a DAC with a 64 KiB descriptor) fits.
inline constexpr std::size_t max_datagram = 128 * 1024;

// One message. Shared memory is held as its descriptor; dropping the last copy closes it.
class Dictionary {
public:
    using Data = std::vector<std::uint8_t>;
    struct Shared {
        std::shared_ptr<const Fd> fd;
    };
    using Value = std::variant<Data, std::uint64_t, Shared>;

    void set(std::string key, Value value);
    const Data* data(std::string_view key) const;
    std::optional<std::uint64_t> u64(std::string_view key) const;
    const Shared* shared(std::string_view key) const;
    const std::map<std::string, Value, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, Value, std::less<>> entries_;
};

// Appends the dictionary's bytes to `out` and the descriptors to pass along to `fds`.
void encode(const Dictionary& dictionary, std::vector<std::uint8_t>& out, std::vector<int>& fds);
// Exactly one well-formed dictionary; shared-memory entries take their descriptors out of
// `fds` (in order of their index); descriptors left in `fds` are the caller's to drop.
std::optional<Dictionary> decode(std::span<const std::uint8_t> bytes, std::vector<Fd>& fds);

// The bytes under "m" when they are data, else none.
std::optional<std::vector<std::uint8_t>> bytes(const Dictionary& dictionary);
// The length of the "m" data; 0 when absent or not data.
std::size_t length(const Dictionary& dictionary);

enum class Domain { System, User };

// The service's socket: /run/<name> for the system domain, $XDG_RUNTIME_DIR/<name> for the
// user's; TESSALINE_SOCKET_DIR, when set, moves both (tests). None for a name that can't be
// a file name or a path too long for a socket address.
std::optional<std::string> socket_path(std::string_view service, Domain domain);

// Anonymous shared memory for one audio ring: the 256-byte header and the data area.
class Memory : public std::enable_shared_from_this<Memory> {
public:
    // Maps capacity + 256 bytes of a new memfd, sealed against resizing.
    static std::expected<std::shared_ptr<Memory>, std::error_code> make(std::uint64_t capacity);
    // Maps received shared memory by its real size. None unless it is a memfd sealed
    // against shrinking whose size holds capacity + 256 bytes.
    static std::shared_ptr<Memory> map(const Fd& fd, std::uint64_t capacity);

    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory();

    std::uint8_t* address() const noexcept { return address_; }
    std::size_t length() const noexcept { return length_; }
    std::uint64_t capacity() const noexcept { return capacity_; }
    // The descriptor to pass along (the maker's side); null on the receiving side.
    const std::shared_ptr<const Fd>& descriptor() const noexcept { return fd_; }

    // Both ends of a ring over the first capacity + 256 bytes, owned by this memory.
    std::expected<std::pair<audio_ring::Producer, audio_ring::Consumer>, audio_ring::RingError>
    ring();

private:
    Memory(std::uint8_t* address, std::size_t length, std::uint64_t capacity,
           std::shared_ptr<const Fd> fd)
        : address_(address), length_(length), capacity_(capacity), fd_(std::move(fd)) {}

    std::uint8_t* address_;
    std::size_t length_;
    std::uint64_t capacity_;
    std::shared_ptr<const Fd> fd_;
};

// The ring of a reply: "ring" as sealed shared memory and "size" (0 when absent), kept
// only when the size leaves room for the header and the mapping holds size + 256 bytes.
std::shared_ptr<Memory> take_ring(const Dictionary& reply);

// The helper's reply dictionary: the encoded reply under "m"; with a ring, its memory under
// "ring" and the capacity under "size".
Dictionary reply_dictionary(const message::Reply& reply, const std::shared_ptr<Memory>& ring = nullptr);

// ---- The app's side ----

enum class Fault {
    NoAnswer,  // nothing came back in time
    Broken,    // no helper there, it went away, refused this app, or isn't root
};

// The app's connection to the helper; dropping it closes it.
class Connection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects and waits for the helper's hello. In the system domain the helper must run
    // as root.
    static std::expected<Connection, Fault> open(const std::string& path, Domain domain,
                                                                                              Deadline deadline);

    // Sends one message and waits for the next one. A datagram that isn't a dictionary comes
    // back as an empty dictionary.
    std::expected<Dictionary, Fault> request(const Dictionary& message, Deadline deadline);

private:
    Connection(Fd fd, std::vector<std::uint8_t> token) : fd_(std::move(fd)), token_(std::move(token)) {}

    Fd fd_;
    std::vector<std::uint8_t> token_;
};

// ---- The helper's side ----

// The number the helper gives each accepted connection: 0, 1, 2, ... for the process.
struct PeerId {
    std::uint64_t value = 0;
    static PeerId next() noexcept;
    friend auto operator<=>(const PeerId&, const PeerId&) = default;
};

enum class LinkError { ServiceName, Requirement };
std::string_view text(LinkError error) noexcept;

// Which program may connect: "exe=<absolute path>", optionally "uid=<number>", separated
// by white space.
struct Requirement {
    std::string executable;
    std::optional<uid_t> uid;

    static std::optional<Requirement> parse(std::string_view text);
};

namespace detail {
struct Peer;
}

// What the helper needs to answer one request.
class Responder {
public:
    explicit Responder(std::shared_ptr<detail::Peer> peer) : peer_(std::move(peer)) {}

    // Sends the reply, with the ring's memory when there is one. Never blocks and never
    // raises SIGPIPE: a peer that doesn't read its replies loses its connection. False when
    // the reply couldn't be sent.
    bool send(const message::Reply& reply, const std::shared_ptr<Memory>& ring = nullptr) {
        return send(reply_dictionary(reply, ring));
    }
    bool send(const Dictionary& reply);

private:
    std::shared_ptr<detail::Peer> peer_;
};

// Where the listener hands each accepted peer's messages. Called on the listener's thread,
// one call at a time; `request` may block while the run loop is busy, but must return
// once the run loop has gone (then it returns false).
class Events {
public:
    virtual ~Events() = default;
    // `bytes` is the "m" data, or empty when it is missing, not data or longer than 64 bytes.
    virtual bool request(std::vector<std::uint8_t> bytes, Responder responder, PeerId peer) = 0;
    virtual void gone(PeerId peer) = 0;
};

// The helper's listening socket and its thread; dropping it closes every connection.
class Listener {
public:
    // Takes the socket that systemd passed (LISTEN_FDS), or binds the service's own socket.
    static std::expected<Listener, LinkError> listen(std::string_view service, Domain domain,
                                                                                                      std::string_view requirement,
                                                                                                      std::shared_ptr<Events> events);
    // Serves an already listening socket.
    static std::expected<Listener, LinkError> adopt(Fd socket, std::string_view requirement,
                                                                                                    std::shared_ptr<Events> events);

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

}  // namespace helper_link::xpc
