// Any bytes, with two passed descriptors, into the link's dictionary decoder: nothing
// may crash or leak a descriptor, and what decodes must encode to bytes that decode again.
#include "helper_link/socket/dictionary.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <fcntl.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace helper_link::socket;
    std::vector<Fd> fds;
    fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const auto dictionary = decode(std::span<const std::uint8_t>(data, size), fds);
    if (!dictionary) return 0;
    std::vector<std::uint8_t> again;
    std::vector<int> passed;
    encode(*dictionary, again, passed);
    std::vector<Fd> copies;
    for (int fd : passed) copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    const auto back = decode(again, copies);
    if (!back || back->entries().size() != dictionary->entries().size()) std::abort();
    return 0;
}
