#include "helper_link/socket/memory.hpp"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper_link::socket {

namespace {

constexpr std::uint64_t header = 256;

}  // namespace

std::expected<std::shared_ptr<Memory>, std::error_code> Memory::make(std::uint64_t capacity) {
    auto fail = [](int e) { return std::unexpected(std::error_code(e, std::generic_category())); };
    if (capacity > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - header) {
        return fail(EINVAL);
    }
    std::size_t length = static_cast<std::size_t>(capacity + header);
    Fd fd(::memfd_create("tessaline-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fail(errno);
    if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) return fail(errno);
    // The app can't shrink the memory under the helper's streaming thread (which would
    // fault it), nor grow it or change the seals.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return fail(errno);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED) return fail(errno);
    if (address == nullptr) return fail(ENOMEM);
    return std::shared_ptr<Memory>(new Memory(static_cast<std::uint8_t*>(address), length, capacity,
                                              std::make_shared<const Fd>(std::move(fd))));
}

std::shared_ptr<Memory> Memory::map(const Fd& fd, std::uint64_t capacity) {
    // At most 2^64 - 257, so that capacity + 256 can't wrap.
    if (!fd || capacity > std::numeric_limits<std::uint64_t>::max() - header) return nullptr;
    // Only sealed memory can't be shrunk under our mapping by the sender.
    int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return nullptr;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    auto real = static_cast<std::uint64_t>(st.st_size);
    if (real < capacity + header || real > std::numeric_limits<std::size_t>::max()) return nullptr;
    auto length = static_cast<std::size_t>(real);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (address == MAP_FAILED || address == nullptr) return nullptr;
    return std::shared_ptr<Memory>(new Memory(static_cast<std::uint8_t*>(address), length, capacity, nullptr));
}

Memory::~Memory() { ::munmap(address_, length_); }

std::expected<std::pair<audio_ring::Producer, audio_ring::Consumer>, audio_ring::RingError> Memory::ring() {
    return audio_ring::attach(address_, static_cast<std::size_t>(capacity_ + header), shared_from_this());
}

std::shared_ptr<Memory> take_ring(const Dictionary& reply) {
    const auto* shared = reply.shared(ring_key);
    if (shared == nullptr || !shared->fd) return nullptr;
    return Memory::map(*shared->fd, reply.u64(size_key).value_or(0));
}

Dictionary reply_dictionary(const message::Reply& reply, const std::shared_ptr<Memory>& ring) {
    Dictionary dictionary;
    Dictionary::Data bytes;
    reply.encode(bytes);
    dictionary.set(std::string(message_key), std::move(bytes));
    if (ring && ring->descriptor()) {
        dictionary.set(std::string(ring_key), Dictionary::Shared{ring->descriptor()});
        dictionary.set(std::string(size_key), ring->capacity());
    }
    return dictionary;
}

}  // namespace helper_link::socket
