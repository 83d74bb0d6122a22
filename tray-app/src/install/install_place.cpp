/*
 * Decides whether an executable sits where only root can change it. isInProtectedPlace() splits
 * the path into its folders and the file, asks the given lookup about each, and refuses at the
 * first that is absent, of the wrong kind, not root's, or writable by group or others.
 */
#include "tray_app/install/install_place.hpp"

#include <sys/stat.h>

#include <vector>

namespace tray_app {

namespace {

constexpr unsigned writableByOthers = S_IWGRP | S_IWOTH;

// Mode 0755 passes; 0775 fails on the group's write bit.
bool onlyRootChanges(const PathEntry& entry, PathEntry::Kind kind) {
    return entry.kind == kind && entry.owner == 0 && (entry.mode & writableByOthers) == 0;
}

}  // namespace

std::optional<PathEntry> lookUpEntry(const std::string& path) {
    struct stat status{};
    // lstat reports a link itself, not its target, so a link anywhere in the chain fails the kind
    // test.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    const auto kind = S_ISREG(status.st_mode)   ? PathEntry::Kind::file
                      : S_ISDIR(status.st_mode) ? PathEntry::Kind::folder
                      : S_ISLNK(status.st_mode) ? PathEntry::Kind::link
                                                : PathEntry::Kind::other;
    return PathEntry{kind, static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_mode & 07777)};
}

bool isInProtectedPlace(std::string_view executable, const LookUpEntry& lookUp) {
    if (!executable.starts_with('/')) return false;
    // The folders from the root down to the executable's own, then the executable.
    std::vector<std::string> chain{"/"};
    std::string path;
    // "/usr/bin/app" gives "/", "/usr", "/usr/bin", "/usr/bin/app". The <= lets a trailing slash
    // yield an empty part, which is refused.
    for (std::size_t start = 1; start <= executable.size();) {
        const auto end = std::min(executable.find('/', start), executable.size());
        const auto part = executable.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        path += "/";
        path += part;
        chain.push_back(path);
        start = end + 1;
    }
    if (chain.size() < 2) return false;
    for (std::size_t at = 0; at < chain.size(); ++at) {
        const auto entry = lookUp(chain[at]);
        const auto kind = at + 1 == chain.size() ? PathEntry::Kind::file : PathEntry::Kind::folder;
        if (!entry || !onlyRootChanges(*entry, kind)) return false;
    }
    return true;
}

}  // namespace tray_app
