#include "helper_link/socket/notice.hpp"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace helper_link::socket {

Notice Notice::make() noexcept {
    Notice notice;
    notice.fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return notice;
}

void Notice::post() const noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

void Notice::clear() const noexcept {
    std::uint64_t count;
    [[maybe_unused]] auto read = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace helper_link::socket
