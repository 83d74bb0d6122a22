#pragma once

// The shared memory of an audio ring: a sealed memfd, mapped by the helper that makes it
// and again by the app from the descriptor a reply passes along.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <system_error>
#include <utility>

#include "audio_ring/ring.hpp"
#include "helper_link/message.hpp"
#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/fd.hpp"

namespace helper_link::socket {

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

}  // namespace helper_link::socket
