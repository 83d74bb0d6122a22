// Any bytes, with two passed descriptors, into the link's dictionary decoder: nothing
// may crash or leak a descriptor, and what decodes must encode to bytes that decode again.
#include "helper_link/socket/dictionary.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <fcntl.h>

namespace {

using helper_link::socket::Fd;

// The decoder takes a descriptor only for a shared-memory entry that names it; the others
// come back untouched, so only a taken one costs a new descriptor for the next input.
std::vector<Fd> passed(std::vector<Fd>& spare) {
    static const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (auto& fd : spare) {
        if (!fd) fd = Fd(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0));
    }
    return std::move(spare);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace helper_link::socket;
    static std::vector<Fd> spare(2);
    std::vector<Fd> fds = passed(spare);
    const auto dictionary = decode(std::span<const std::uint8_t>(data, size), fds);
    spare = std::move(fds);
    spare.resize(2);
    if (!dictionary) return 0;
    std::vector<std::uint8_t> again;
    std::vector<int> sent;
    encode(*dictionary, again, sent);
    std::vector<Fd> copies;
    for (int fd : sent) copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    const auto back = decode(again, copies);
    if (!back || back->entries().size() != dictionary->entries().size()) std::abort();
    return 0;
}
