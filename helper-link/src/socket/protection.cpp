/*
 * Follows a path to its real file, then walks up folder by folder to the root, stopping at the
 * first one whose owner or mode fails.
 */
#include "protection.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace helper_link::socket::detail {

namespace {

bool closed_to_others(const std::string& path, uid_t owner) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return (st.st_uid == 0 || st.st_uid == owner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool in_protected_place(const std::string& path, uid_t owner) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    std::string at(real.get());
    for (;;) {
        if (!closed_to_others(at, owner)) return false;
        if (at == "/") return true;
        auto slash = at.rfind('/');
        // Keeps the slash only at the last step: "/usr/lib" becomes "/usr", then "/", where the
        // loop ends.
        at.resize(slash == 0 ? 1 : slash);
    }
}

}  // namespace helper_link::socket::detail
