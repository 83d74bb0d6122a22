#pragma once

// A lock-free byte ring with one writer and one reader, over memory that two
// processes may share. Each end keeps its own position and publishes it in the
// header; the other side's counter is only a hint that can be wrong, so every
// value read from the header is checked before it decides a copy, and every
// index into the data area goes through the mask.
//
// Region layout: write position at 0, read position at 64, skip mark at 128 (each
// an unsigned 64-bit counter on its own cache line), data from 256 on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace audio_ring {

inline constexpr std::size_t header_size = 256;

struct RingError {
    friend bool operator==(RingError, RingError) = default;
};

constexpr std::string_view text(RingError) noexcept { return "ring memory has the wrong size or alignment"; }

class Consumer;

// The writing end.
class Producer {
public:
    Producer(Producer&&) noexcept = default;
    Producer& operator=(Producer&&) noexcept = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    // Copies as many bytes as there is room for and returns how many it took.
    std::size_t write(std::span<const std::uint8_t> bytes) noexcept;
    // Written bytes that the consumer has neither taken nor been told to skip.
    std::size_t buffered() const noexcept;
    // Makes the consumer drop every byte written so far that it has not read.
    void flush() noexcept;
    std::size_t capacity() const noexcept { return capacity_; }

private:
    friend std::expected<std::pair<Producer, Consumer>, RingError> attach(
        void*, std::size_t, std::shared_ptr<void>);
    Producer(std::uint8_t* region, std::size_t capacity, std::shared_ptr<void> owner) noexcept
        : region_(region), capacity_(capacity), owner_(std::move(owner)) {}

    std::uint8_t* region_;
    std::size_t capacity_;
    std::uint64_t write_ = 0;
    std::uint64_t skip_ = 0;
    std::shared_ptr<void> owner_;
};

// The reading end.
class Consumer {
public:
    Consumer(Consumer&&) noexcept = default;
    Consumer& operator=(Consumer&&) noexcept = default;
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    // Copies a whole number of units (unit 0: any count) into the destination and
    // returns how many bytes it copied.
    std::size_t read(std::uint8_t* destination, std::size_t length, std::size_t unit) noexcept;
    std::size_t read(std::span<std::uint8_t> destination, std::size_t unit) noexcept {
        return read(destination.data(), destination.size(), unit);
    }
    // Bytes ready to read.
    std::size_t buffered() noexcept;
    std::size_t capacity() const noexcept { return capacity_; }

private:
    friend std::expected<std::pair<Producer, Consumer>, RingError> attach(
        void*, std::size_t, std::shared_ptr<void>);
    Consumer(std::uint8_t* region, std::size_t capacity, std::shared_ptr<void> owner) noexcept
        : region_(region), capacity_(capacity), owner_(std::move(owner)) {}

    // Skips to a published skip mark and returns the readable count.
    std::size_t available() noexcept;

    std::uint8_t* region_;
    std::size_t capacity_;
    std::uint64_t read_ = 0;
    std::shared_ptr<void> owner_;
};

// Both ends over a region of header_size + capacity bytes, fresh (all zero) and
// 64-byte aligned; the owner keeps the region alive until both ends are gone.
std::expected<std::pair<Producer, Consumer>, RingError> attach(void* region, std::size_t length,
                                                               std::shared_ptr<void> owner);

// Both ends over private zeroed memory, for running them in one process.
std::expected<std::pair<Producer, Consumer>, RingError> in_process(std::size_t capacity);

}  // namespace audio_ring
