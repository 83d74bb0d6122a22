#pragma once
// What the helper knows of itself: the peer requirement built into it, and the identity of
// its own executable, so that an updated or removed helper can end itself once it is idle.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

namespace helper::run {

enum class RunError {
    NoRequirement,  // "built without TESSALINE_PEER, so it would trust nobody"
};
std::string_view text(RunError error) noexcept;

// The peer requirements built into the program: the build folder's, which holds for the
// program at the very file the build made, and the installed one (TESSALINE_PEER), which
// holds for it anywhere else.
struct BuiltRequirement {
    std::string_view in_build;
    std::string_view installed;
    std::string_view built_at;  // the program's file in the build folder
};

// The requirement that holds for the program running from `running` (its own executable),
// trimmed of white space at both ends: the build folder's, or the installed one in its
// installed form (an app named relative to the program's own folder, in a protected
// place). Empty or only white space, as in a build without the setting, is none.
std::expected<std::string, RunError> requirement(const BuiltRequirement& built, const std::string& running);

// The path of the running executable; empty when it can't be found.
std::string executable_path();

// An executable's path and the identity of the file found there at start.
class Origin {
public:
    // The file's device and inode (links followed); none when it couldn't be read.
    static Origin of(std::string path);

    // True once the path names another file or none: replaced or deleted. A file changed in
    // place is the same file. Never true when the file couldn't be read at start.
    bool is_gone() const;

    const std::string& path() const noexcept { return path_; }

    // A file's device and inode number (links followed); none when it can't be read.
    struct Identity {
        dev_t device;
        ino_t inode;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    static std::optional<Identity> identity_of(const std::string& path);

private:
    Origin(std::string path, std::optional<Identity> identity) : path_(std::move(path)), identity_(identity) {}

    std::string path_;
    std::optional<Identity> identity_;
};

}  // namespace helper::run
