/*
 * Works out which peer requirement applies to the running executable and whether that executable
 * has since been replaced. Both rest on a file's identity, its device and inode numbers, rather
 * than on its path. requirement() compares the running file with the one at the build's path, and
 * Origin compares a path's file at the start with the one there later.
 */
#include "helper/run.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "helper_link/socket/listener.hpp"

namespace helper::run {

std::string_view text(RunError error) noexcept {
    switch (error) {
        case RunError::NoRequirement: return "built without TESSALINE_PEER, so it would trust nobody";
    }
    return "the helper can't run";
}

// The build's own text applies if both paths lead to the same file. An empty running path has no
// identity, so it counts as installed.
std::expected<std::string, RunError> requirement(const BuiltRequirement& built, const std::string& running) {
    const auto here = Origin::identity_of(running);
    const auto made = Origin::identity_of(std::string(built.built_at));
    const bool in_build = here && made && *here == *made;
    const std::string_view text = in_build ? built.in_build : built.installed;
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::unexpected(RunError::NoRequirement);
    auto last = text.find_last_not_of(space);
    std::string trimmed(text.substr(first, last - first + 1));
    if (in_build) return trimmed;
    // A text that can't take its installed form is left as it is, for the listener to refuse.
    const auto folder = std::filesystem::path(running).parent_path().string();
    return helper_link::socket::Requirement::installed(trimmed, folder).value_or(trimmed);
}

std::string executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// stat follows symbolic links, so two paths to one file give equal identities.
std::optional<Origin::Identity> Origin::identity_of(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

Origin Origin::of(std::string path) {
    auto identity = identity_of(path);
    return Origin(std::move(path), identity);
}

bool Origin::is_gone() const {
    // Without an identity from the start there is nothing to compare, so the answer is no.
    if (!identity_) return false;
    auto now = identity_of(path_);
    return !now || *now != *identity_;
}

}  // namespace helper::run
