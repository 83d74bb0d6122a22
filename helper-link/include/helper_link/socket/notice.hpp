#pragma once

#include "helper_link/socket/fd.hpp"

namespace helper_link::socket {

// An eventfd by which one thread wakes another's poll: readable from a `post` until the
// next `clear`. Empty (false) when the system couldn't make one.
class Notice {
public:
    static Notice make() noexcept;

    void post() const noexcept;
    void clear() const noexcept;
    int get() const noexcept { return fd_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(fd_); }

private:
    Fd fd_;
};

}  // namespace helper_link::socket
