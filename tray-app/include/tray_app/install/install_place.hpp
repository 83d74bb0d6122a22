#pragma once

// Where the app that carries the root helper may run from: a place that no user but
// root can change, the executable and every folder above it, so that nobody can put
// another program in its place once the helper trusts it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tray_app {

struct PathEntry {
    enum class Kind { file, folder, link, other };
    Kind kind;
    unsigned owner;  // user id
    unsigned mode;   // permission bits
};

using LookUpEntry = std::function<std::optional<PathEntry>(const std::string& path)>;

// The entry at `path` itself (a symbolic link is not followed); none when there is none.
std::optional<PathEntry> lookUpEntry(const std::string& path);

// `executable` must be an absolute path without "." or ".." (the kernel's own path of
// the running program is); a symbolic link anywhere on it, an owner other than root or
// a write permission for group or others makes the answer false.
bool isInProtectedPlace(std::string_view executable, const LookUpEntry& lookUp = lookUpEntry);

}  // namespace tray_app
