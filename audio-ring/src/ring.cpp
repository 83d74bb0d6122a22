/*
 * Moves bytes between the two ends through counters that are running totals: they grow past the
 * capacity, and only the index into the data is reduced to the ring's size. Each side copies first
 * and then publishes its position with a release store, which the other side loads with acquire
 * before it touches the same bytes. A flush moves no position itself; it leaves a mark that the
 * consumer jumps to when it next looks. attach() starts both ends at position 0, so the counters
 * in the region have to be 0 too, and in_process() allocates and clears such a region.
 */
#include "audio_ring/ring.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace audio_ring {
namespace {

constexpr std::size_t write_offset = 0;
constexpr std::size_t read_offset = 64;
constexpr std::size_t skip_offset = 128;
// Also satisfies the alignment std::atomic_ref needs for the counters. Allocation and AlignedFree
// must use the same value.
constexpr std::size_t alignment = 64;

std::atomic_ref<std::uint64_t> counter(std::uint8_t* region, std::size_t offset) noexcept {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(region + offset));
}

// Counters from the other side are trusted only when they could have come from a
// working peer: the reader never ahead of the writer, the writer never more than
// one ring ahead of the reader.
bool consistent(std::uint64_t write, std::uint64_t read, std::size_t capacity) noexcept {
    // The order matters: the difference is taken only once it can't wrap. With capacity 4096 and
    // write 5000, a read position from 904 to 5000 passes.
    return read <= write && write - read <= capacity;
}

void copy_in(std::uint8_t* data, std::size_t capacity, std::uint64_t position,
             const std::uint8_t* source, std::size_t count) noexcept {
    // The mask equals a modulo only because attach() admits nothing but powers of two. Position
    // 4090 with 10 bytes in a ring of 4096 puts 6 at the end and 4 at the front.
    const std::size_t offset = position & (capacity - 1);
    const std::size_t first = std::min(count, capacity - offset);
    std::memcpy(data + offset, source, first);
    std::memcpy(data, source + first, count - first);
}

void copy_out(const std::uint8_t* data, std::size_t capacity, std::uint64_t position,
              std::uint8_t* destination, std::size_t count) noexcept {
    const std::size_t offset = position & (capacity - 1);
    const std::size_t first = std::min(count, capacity - offset);
    std::memcpy(destination, data + offset, first);
    std::memcpy(destination + first, data, count - first);
}

struct AlignedFree {
    void operator()(void* memory) const noexcept { ::operator delete(memory, std::align_val_t{alignment}); }
};

}  // namespace

std::size_t Producer::write(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint64_t read = counter(region_, read_offset).load(std::memory_order_acquire);
    std::size_t taken = 0;
    if (consistent(write_, read, capacity_)) {
        // Room is measured from the published read position, not from the skip mark: flushed bytes
        // may still be being copied out.
        taken = std::min<std::size_t>(bytes.size(), capacity_ - (write_ - read));
        // An empty span may have a null pointer, which memcpy must not get even for 0 bytes.
        if (taken != 0) copy_in(region_ + header_size, capacity_, write_, bytes.data(), taken);
    }
    write_ += taken;
    // Must follow the copy, or the reader could see the count before the bytes.
    counter(region_, write_offset).store(write_, std::memory_order_release);
    return taken;
}

std::size_t Producer::buffered() const noexcept {
    const std::uint64_t read = counter(region_, read_offset).load(std::memory_order_acquire);
    // After a flush the reader may not have moved yet. With 100 written, 10 read and the mark at
    // 100, nothing counts as buffered.
    const std::uint64_t consumed = std::max(read, skip_);
    return consistent(write_, consumed, capacity_) ? write_ - consumed : 0;
}

void Producer::flush() noexcept {
    skip_ = write_;
    counter(region_, skip_offset).store(skip_, std::memory_order_release);
}

std::size_t Consumer::available() noexcept {
    std::uint64_t write = counter(region_, write_offset).load(std::memory_order_acquire);
    const std::uint64_t skip = counter(region_, skip_offset).load(std::memory_order_acquire);
    if (skip > write) {
        // The producer publishes its write position before the mark that equals it,
        // so a mark seen ahead is either a race that a fresh load settles or a lie.
        write = counter(region_, write_offset).load(std::memory_order_acquire);
        if (skip > write) return 0;
    }
    // Only ever jumps forward, so an old mark has no effect. The jump stays local until read()
    // publishes it, so asking buffered() alone gives the producer no room.
    if (read_ < skip && skip - read_ <= capacity_) read_ = skip;
    return consistent(write, read_, capacity_) ? write - read_ : 0;
}

std::size_t Consumer::read(std::uint8_t* destination, std::size_t length, std::size_t unit) noexcept {
    std::size_t count = std::min<std::uint64_t>(length, available());
    if (unit != 0) count -= count % unit;
    if (count != 0) copy_out(region_ + header_size, capacity_, read_, destination, count);
    read_ += count;
    // Stored even when nothing was copied: this is how a jump over flushed bytes reaches the
    // producer and frees their room.
    counter(region_, read_offset).store(read_, std::memory_order_release);
    return count;
}

std::size_t Consumer::buffered() noexcept { return available(); }

std::expected<std::pair<Producer, Consumer>, RingError> attach(void* region, std::size_t length,
                                                               std::shared_ptr<void> owner) {
    const auto address = reinterpret_cast<std::uintptr_t>(region);
    // The length is compared before the subtraction, which would wrap otherwise. A bare header
    // leaves capacity 0, which has no single bit and is refused.
    if (region == nullptr || address % alignment != 0 || length < header_size ||
        !std::has_single_bit(length - header_size)) {
        return std::unexpected(RingError{});
    }
    auto* bytes = static_cast<std::uint8_t*>(region);
    const std::size_t capacity = length - header_size;
    return std::pair{Producer(bytes, capacity, owner), Consumer(bytes, capacity, owner)};
}

std::expected<std::pair<Producer, Consumer>, RingError> in_process(std::size_t capacity) {
    if (!std::has_single_bit(capacity) || capacity > SIZE_MAX - header_size) return std::unexpected(RingError{});
    void* memory = ::operator new(header_size + capacity, std::align_val_t{alignment}, std::nothrow);
    if (memory == nullptr) return std::unexpected(RingError{});
    std::memset(memory, 0, header_size + capacity);
    std::shared_ptr<void> owner(memory, AlignedFree{});
    return attach(memory, header_size + capacity, std::move(owner));
}

}  // namespace audio_ring
