#include "helper/run.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace helper::run {

std::string_view text(RunError error) noexcept {
    switch (error) {
        case RunError::NoRequirement: return "built without TESSALINE_PEER, so it would trust nobody";
    }
    return "the helper can't run";
}

std::expected<std::string, RunError> requirement(std::string_view built) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = built.find_first_not_of(space);
    if (first == std::string_view::npos) return std::unexpected(RunError::NoRequirement);
    auto last = built.find_last_not_of(space);
    return std::string(built.substr(first, last - first + 1));
}

std::string executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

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
    if (!identity_) return false;
    auto now = identity_of(path_);
    return !now || now->device != identity_->device || now->inode != identity_->inode;
}

}  // namespace helper::run
