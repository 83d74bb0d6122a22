/*
 * Gives a descriptor number one owner at a time, handed on by moving.
 */
#pragma once

#include <utility>

namespace helper_link::socket {

// An owned file descriptor, closed on drop.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    // The source is left at -1, so two objects never own one number.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const noexcept { return fd_; }
    // Descriptor 0 is valid, so only negatives count as empty.
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace helper_link::socket
