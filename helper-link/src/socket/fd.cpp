/*
 * Closes the owned descriptor on destruction, or before a move assignment takes over another's and
 * leaves that one empty.
 */
#include "helper_link/socket/fd.hpp"

#include <unistd.h>

namespace helper_link::socket {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace helper_link::socket
