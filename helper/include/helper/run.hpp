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

// The requirement built into the program (TESSALINE_PEER), trimmed of white space at both
// ends; empty or only white space, as in a build without the setting, is none.
std::expected<std::string, RunError> requirement(std::string_view built);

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

private:
    struct Identity {
        dev_t device;
        ino_t inode;
    };

    Origin(std::string path, std::optional<Identity> identity) : path_(std::move(path)), identity_(identity) {}
    static std::optional<Identity> identity_of(const std::string& path);

    std::string path_;
    std::optional<Identity> identity_;
};

}  // namespace helper::run
