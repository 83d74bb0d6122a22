/*
 * Carries requests and replies over a Unix socket as small dictionaries, one to a datagram, which
 * can pass shared memory along as descriptors. A client finds the path, opens a connection and
 * keeps the token from the helper's greeting, which then goes in front of each request. For a
 * ring, one side makes sealed memory and puts its descriptor and capacity in a reply; the other
 * takes them out and maps the same memory. Encoding and decoding have to agree on one layout, and
 * the decoder refuses whatever strays from it.
 */
#include "helper_link/xpc.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "socket.hpp"
#include "util/byte_order.hpp"
#include "wire.hpp"

namespace helper_link::xpc {

// ---- Fd ----

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep nothing.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Leaves -1 behind, so that the other object's destructor doesn't close the descriptor now
        // held here.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- Dictionary ----

namespace {

// These numbers go over the socket, so both ends must give them the same meaning.
enum : std::uint8_t { type_data = 1, type_u64 = 2, type_shared = 3 };

}  // namespace

void Dictionary::set(std::string key, Value value) { entries_.insert_or_assign(std::move(key), std::move(value)); }

const Dictionary::Data* Dictionary::data(std::string_view key) const {
    auto it = entries_.find(key);
    // A value of another type gives null just as a missing key does; callers can't tell the two
    // apart.
    return it == entries_.end() ? nullptr : std::get_if<Data>(&it->second);
}

std::optional<std::uint64_t> Dictionary::u64(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (const auto* v = std::get_if<std::uint64_t>(&it->second)) return *v;
    return std::nullopt;
}

const Dictionary::Shared* Dictionary::shared(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : std::get_if<Shared>(&it->second);
}

// Layout: entry count (8-bit); per entry a key (8-bit length, 1 to 255 bytes, keys in
// strictly increasing order), a type byte and the value: data as a 32-bit length and the
// bytes, an unsigned 64-bit number, or shared memory as the index of its passed descriptor.
void encode(const Dictionary& dictionary, std::vector<std::uint8_t>& out, std::vector<int>& fds) {
    std::size_t count = 0;
    // The caller's buffer may already hold bytes, such as the token in a request, so the count's
    // place is remembered rather than taken as 0.
    std::size_t count_at = out.size();
    out.push_back(0);
    for (const auto& [key, value] : dictionary.entries()) {
        // An entry that doesn't fit the layout is left out without an error. The count and the key
        // length are single bytes, hence 255 for both.
        if (key.empty() || key.size() > 255 || count == 255) continue;
        if (const auto* shared = std::get_if<Dictionary::Shared>(&value)) {
            // Leaves out shared memory without an open descriptor, and any beyond the fourth
            // descriptor of the message.
            if (!shared->fd || !*shared->fd || fds.size() >= 4) continue;
        }
        if (const auto* data = std::get_if<Dictionary::Data>(&value)) {
            if (data->size() > max_datagram) continue;
        }
        out.push_back(static_cast<std::uint8_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Dictionary::Data>) {
                    out.push_back(type_data);
                    util::append_le(out, static_cast<std::uint32_t>(v.size()));
                    out.insert(out.end(), v.begin(), v.end());
                } else if constexpr (std::is_same_v<V, std::uint64_t>) {
                    out.push_back(type_u64);
                    util::append_le(out, v);
                } else {
                    out.push_back(type_shared);
                    // The index is taken before the push, so the first descriptor gets 0 and the
                    // next 1, matching their places in the list.
                    out.push_back(static_cast<std::uint8_t>(fds.size()));
                    // Only the number is copied. The dictionary still owns the descriptor and must
                    // outlive the sending.
                    fds.push_back(v.fd->get());
                }
            },
            value);
        ++count;
    }
    // Filled in last, since entries left out above must not be counted.
    out[count_at] = static_cast<std::uint8_t>(count);
}

std::optional<Dictionary> decode(std::span<const std::uint8_t> bytes, std::vector<Fd>& fds) {
    message::wire::Reader in(bytes);
    const auto count = in.get<std::uint8_t>();
    Dictionary dictionary;
    std::string previous;
    // The count is at most 255, so the 8-bit index reaches it without wrapping.
    for (std::uint8_t i = 0; i < count && in.ok(); ++i) {
        const auto key_size = in.get<std::uint8_t>();
        const auto key_bytes = in.bytes(key_size);
        const auto type = in.get<std::uint8_t>();
        std::string key(key_bytes.begin(), key_bytes.end());
        // Strictly increasing keys rule out duplicates: "a" then "b" passes, while "a" then "a" or
        // "b" then "a" refuses the whole message.
        if (!in.ok() || key.empty() || (i > 0 && key <= previous)) return std::nullopt;
        switch (type) {
        case type_data: {
            // The reader compares the length with what is left before anything is copied, so a
            // huge length in a short message allocates nothing. The empty field it gives instead
            // is stored, but the failure sticks and the message is refused after the loop.
            const auto data = in.bytes(in.get<std::uint32_t>());
            dictionary.set(key, Dictionary::Data(data.begin(), data.end()));
            break;
        }
        case type_u64:
            dictionary.set(key, in.get<std::uint64_t>());
            break;
        case type_shared: {
            const auto index = in.get<std::uint8_t>();
            // The index comes from the sender: it must lie within the descriptors that arrived,
            // and its slot must still hold one.
            if (!in.ok() || index >= fds.size() || !fds[index]) return std::nullopt;
            // Ownership moves into the dictionary; descriptors that no entry names stay with the
            // caller's list.
            dictionary.set(key, Dictionary::Shared{std::make_shared<const Fd>(std::move(fds[index]))});
            break;
        }
        default:
            return std::nullopt;
        }
        previous = std::move(key);
    }
    // Catches a value cut short in the last entry as well as bytes left over after it.
    if (!in.finished()) return std::nullopt;
    return dictionary;
}

std::optional<std::vector<std::uint8_t>> bytes(const Dictionary& dictionary) {
    if (const auto* data = dictionary.data(message_key)) return *data;
    return std::nullopt;
}

std::size_t length(const Dictionary& dictionary) {
    const auto* data = dictionary.data(message_key);
    // Gives 0 both for a missing message and for an empty one.
    return data == nullptr ? 0 : data->size();
}

// ---- Where the socket lives ----

std::optional<std::string> socket_path(std::string_view service, Domain domain) {
    // The name must be a single path component. The explicit length of 2 makes the search include
    // the NUL, which would otherwise end the set after the slash.
    if (service.empty() || service == "." || service == ".." ||
        service.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string folder;
    // When set and not empty, this folder replaces the usual one in both domains.
    if (const char* moved = std::getenv("TESSALINE_SOCKET_DIR"); moved != nullptr && *moved != 0) {
        folder = moved;
    } else if (domain == Domain::System) {
        folder = "/run";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        folder = runtime;
    } else {
        // A user's socket has no fallback folder: without an absolute runtime folder there is no
        // path.
        return std::nullopt;
    }
    std::string path = folder + "/" + std::string(service);
    // Keeps a byte for the closing NUL. With Linux's 108-byte field the path may have 107 bytes,
    // so under "/run/" the name may have 102.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return path;
}

// ---- Memory ----

namespace {

// Bytes that the memory holds beyond the ring's capacity: a capacity of 4096 takes 4352 bytes.
// Making, mapping and attaching all add it.
constexpr std::uint64_t header = 256;

}  // namespace

std::expected<std::shared_ptr<Memory>, std::error_code> Memory::make(std::uint64_t capacity) {
    auto fail = [](int e) { return std::unexpected(std::error_code(e, std::generic_category())); };
    // Subtracting on this side avoids a wrap in the sum, and keeps the length within what
    // ftruncate's signed size can express.
    if (capacity > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - header) {
        return fail(EINVAL);
    }
    std::size_t length = static_cast<std::size_t>(capacity + header);
    // Sealing must be allowed at creation, or adding seals below would fail.
    Fd fd(::memfd_create("tessaline-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fail(errno);
    // The size has to be set before the seals, because a new memfd is empty and F_SEAL_GROW would
    // forbid this call.
    if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) return fail(errno);
    // The app can't shrink the memory under the helper's streaming thread (which would
    // fault it), nor grow it or change the seals.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return fail(errno);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) return fail(errno);
    if (address == nullptr) return fail(ENOMEM);
    // The descriptor is kept with the mapping so that a reply can pass it on; memory mapped from a
    // received descriptor keeps none.
    return std::shared_ptr<Memory>(new Memory(static_cast<std::uint8_t*>(address), length, capacity,
                                              std::make_shared<const Fd>(std::move(fd))));
}

std::shared_ptr<Memory> Memory::map(const Fd& fd, std::uint64_t capacity) {
    // At most 2^64 - 257, so that capacity + 256 can't wrap.
    if (!fd || capacity > std::numeric_limits<std::uint64_t>::max() - header) return nullptr;
    // Only sealed memory can't be shrunk under our mapping by the sender.
    int seals = ::fcntl(fd.get(), F_GET_SEALS);
    // Asked before the size is read: once the shrink seal is seen, the size found below can't drop
    // any more. A descriptor that doesn't support seals fails here too.
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return nullptr;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    auto real = static_cast<std::uint64_t>(st.st_size);
    // The claimed capacity is held against the real size: a capacity of 4096 needs at least 4352
    // bytes. A larger file passes and is mapped whole, though the ring is attached only to the
    // claimed part.
    if (real < capacity + header || real > std::numeric_limits<std::size_t>::max()) return nullptr;
    auto length = static_cast<std::size_t>(real);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED || address == nullptr) return nullptr;
    return std::shared_ptr<Memory>(new Memory(static_cast<std::uint8_t*>(address), length, capacity, nullptr));
}

Memory::~Memory() { ::munmap(address_, length_); }

std::expected<std::pair<audio_ring::Producer, audio_ring::Consumer>, audio_ring::RingError> Memory::ring() {
    // Hands over a shared pointer to this object, whose destructor unmaps the memory. This needs
    // the object to be held by a shared pointer already, as those from make and map are.
    return audio_ring::attach(address_, static_cast<std::size_t>(capacity_ + header), shared_from_this());
}

std::shared_ptr<Memory> take_ring(const Dictionary& reply) {
    const auto* shared = reply.shared(ring_key);
    if (shared == nullptr || !shared->fd) return nullptr;
    // A missing size counts as capacity 0, for which the memory must still hold the header.
    return Memory::map(*shared->fd, reply.u64(size_key).value_or(0));
}

Dictionary reply_dictionary(const message::Reply& reply, const std::shared_ptr<Memory>& ring) {
    Dictionary dictionary;
    Dictionary::Data bytes;
    reply.encode(bytes);
    dictionary.set(std::string(message_key), std::move(bytes));
    // The descriptor and its size go in together or not at all, so a reply without a ring carries
    // only the message.
    if (ring && ring->descriptor()) {
        dictionary.set(std::string(ring_key), Dictionary::Shared{ring->descriptor()});
        dictionary.set(std::string(size_key), ring->capacity());
    }
    return dictionary;
}

// ---- Connection ----

std::expected<Connection, Fault> Connection::open(const std::string& path, Domain domain,
                                                  Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a NUL, which the zeroed address already supplies after the
    // copied bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::unexpected(Fault::Broken);
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(Fault::Broken);
    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // A full backlog: the helper is there but doesn't take connections.
        if (errno == EAGAIN) return std::unexpected(Fault::NoAnswer);
        return std::unexpected(Fault::Broken);
    }
    if (domain == Domain::System) {
        // A system helper must run as root, so a socket served by any other user is refused before
        // anything is read from it or sent to it.
        ucred creds{};
        socklen_t size = sizeof creds;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &creds, &size) != 0 || creds.uid != 0) {
            return std::unexpected(Fault::Broken);
        }
    }
    short ready = detail::wait_for(fd.get(), POLLIN, deadline);
    // Only 0 means that the deadline passed. Other results go on to the read, which reports a
    // closed or failed connection as broken.
    if (ready == 0) return std::unexpected(Fault::NoAnswer);
    detail::Received hello;
    if (detail::receive_datagram(fd.get(), hello) != detail::Io::Done) return std::unexpected(Fault::Broken);
    constexpr std::size_t magic = sizeof detail::hello_magic;
    // The exact size is checked first, so that comparing the magic can't run past the end of a
    // short greeting.
    if (hello.truncated || hello.bytes.size() != magic + detail::token_size ||
        !std::equal(detail::hello_magic, detail::hello_magic + magic, hello.bytes.begin())) {
        return std::unexpected(Fault::Broken);
    }
    // What follows the magic is the token for this connection's requests.
    return Connection(std::move(fd), std::vector<std::uint8_t>(hello.bytes.begin() + magic, hello.bytes.end()));
}

std::expected<Dictionary, Fault> Connection::request(const Dictionary& message, Deadline deadline) {
    // The token leads and the encoded dictionary is appended to it, both in one datagram.
    std::vector<std::uint8_t> frame = token_;
    std::vector<int> fds;
    encode(message, frame, fds);
    for (;;) {
        // Tries to send at once and waits only when the socket has no room; the whole frame is
        // then sent again.
        auto sent = detail::send_datagram(fd_.get(), frame, fds);
        if (sent == detail::Io::Done) break;
        if (sent != detail::Io::WouldBlock) return std::unexpected(Fault::Broken);
        short ready = detail::wait_for(fd_.get(), POLLOUT, deadline);
        if (ready == 0) return std::unexpected(Fault::NoAnswer);
        // Woken without room to write, as by a hangup or an error, the connection is given up.
        if ((ready & POLLOUT) == 0) return std::unexpected(Fault::Broken);
    }
    for (;;) {
        short ready = detail::wait_for(fd_.get(), POLLIN, deadline);
        if (ready == 0) return std::unexpected(Fault::NoAnswer);
        detail::Received reply;
        // The next datagram is taken as the answer without being matched to the request, so
        // requests on one connection must follow one another.
        auto got = detail::receive_datagram(fd_.get(), reply);
        if (got == detail::Io::WouldBlock) continue;
        if (got != detail::Io::Done) return std::unexpected(Fault::Broken);
        // A reply that arrived but can't be read gives an empty dictionary, not a fault: faults
        // are kept for a connection that failed or stayed silent.
        if (reply.truncated) return Dictionary{};
        return decode(reply.bytes, reply.fds).value_or(Dictionary{});
    }
}

// ---- The helper's names ----

PeerId PeerId::next() noexcept {
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough: the atomic addition alone gives concurrent callers different
    // numbers, and no other data depends on it.
    return PeerId{counter.fetch_add(1, std::memory_order_relaxed)};
}

std::string_view text(LinkError error) noexcept {
    switch (error) {
    case LinkError::ServiceName:
        return "the service name can't be used";
    case LinkError::Requirement:
        return "the code signing requirement can't be used";
    }
    // Reached only by a value outside the enumeration.
    return "the service name can't be used";
}

std::optional<Requirement> Requirement::parse(std::string_view text) {
    Requirement requirement;
    bool has_executable = false;
    constexpr std::string_view space = " \t\r\n";
    // Words may come in either order, as in "uid=1000 exe=/usr/bin/app". There is no quoting, so a
    // path with a space splits and its second half is refused as an unknown word.
    while (true) {
        auto start = text.find_first_not_of(space);
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        auto word = text.substr(0, text.find_first_of(space));
        text.remove_prefix(word.size());
        if (word.starts_with("exe=")) {
            auto path = word.substr(4);
            // Refuses a second path, a relative or empty one, and one with a NUL, at which C calls
            // would cut it short.
            if (has_executable || !path.starts_with('/') || path.find('\0') != std::string_view::npos) {
                return std::nullopt;
            }
            requirement.executable = std::string(path);
            has_executable = true;
        } else if (word.starts_with("uid=")) {
            auto digits = word.substr(4);
            std::uint32_t uid = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
            // The whole word must be digits that fit 32 bits: "1000x", "-1" and 4294967296 all
            // fail. 4294967295 fits but is refused, because as a uid_t it is -1, which system
            // calls take as no user.
            if (requirement.uid || digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
                uid == static_cast<std::uint32_t>(-1)) {
                return std::nullopt;
            }
            requirement.uid = static_cast<uid_t>(uid);
        } else {
            return std::nullopt;
        }
    }
    // The user is optional, the executable is not, so empty text gives nothing.
    if (!has_executable) return std::nullopt;
    return requirement;
}

}  // namespace helper_link::xpc
