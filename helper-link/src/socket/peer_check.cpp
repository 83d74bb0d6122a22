#include "peer_check.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "protection.hpp"

namespace helper_link::socket::detail {

namespace {

using namespace std::chrono_literals;

// How long a full check of a peer's code and user holds before a message checks them again.
constexpr auto full_check_holds = 1s;

bool alive(const Fd& pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) == 0; }

std::optional<FileId> file_at(int folder, const char* name) {
    struct stat st{};
    if (::fstatat(folder, name, &st, 0) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The whole of a /proc text, read from its start with as few reads as it takes. A text the
// kernel makes whole for each read (`whole_each_read`, as the status is) has ended when a
// read leaves room over, which saves the read that finds its end.
std::optional<std::string> read_all(const Fd& file, bool whole_each_read) {
    std::string text;
    std::size_t filled = 0;
    text.resize(4096);
    for (;;) {
        const std::size_t room = text.size() - filled;
        ssize_t got = ::pread(file.get(), text.data() + filled, room, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        filled += static_cast<std::size_t>(got);
        if (got == 0 || (whole_each_read && static_cast<std::size_t>(got) < room)) break;
        if (filled == text.size()) text.resize(text.size() * 2);
    }
    text.resize(filled);
    return text;
}

std::optional<Refused> check_tracer(const Fd& status) {
    auto text = read_all(status, true);
    if (!text) return Refused{Rule::Ended, {}};
    auto tracer = tracer_of(*text);
    if (!tracer) return Refused{Rule::Ended, {}};
    if (*tracer != 0) return Refused{Rule::Tracer, "process " + std::to_string(*tracer)};
    return std::nullopt;
}

// Every file mapped as code into the process must lie in a protected place or be the
// required executable itself; no code may be mapped anonymously. Files already checked
// (in `code`) pass again, even once deleted or replaced by an update since. On success
// `code` holds what is mapped now.
std::optional<Refused> check_code(const Rules& rules, const Fd& proc, const FileId& required,
                                  std::vector<FileId>& code) {
    Fd maps(::openat(proc.get(), "maps", O_RDONLY | O_CLOEXEC));
    auto text = maps ? read_all(maps, false) : std::nullopt;
    if (!text) return Refused{Rule::Ended, {}};
    std::vector<FileId> now;
    std::map<std::string, bool> protected_files;
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto mapping = code_mapping(line);
        if (!mapping) continue;
        if (mapping->path == "[vdso]" || mapping->path == "[vsyscall]") continue;
        if (mapping->path.empty() || mapping->path.starts_with('[')) return Refused{Rule::Code, "anonymous memory"};
        const FileId file = mapping->file;
        if (std::find(now.begin(), now.end(), file) != now.end()) continue;
        const bool known = std::find(code.begin(), code.end(), file) != code.end();
        if (!known && file != required) {
            // The path must still name the mapped file, so that its place says where the code came from.
            auto at = file_at(AT_FDCWD, mapping->path.c_str());
            if (!at || *at != file) return Refused{Rule::Code, mapping->path};
            auto [place, fresh] = protected_files.try_emplace(mapping->path, false);
            if (fresh) place->second = in_protected_place(mapping->path, rules.owner);
            if (!place->second) return Refused{Rule::Code, mapping->path};
        }
        now.push_back(file);
    }
    code = std::move(now);
    return std::nullopt;
}

// The group of the socket file, which the admin chooses (SocketGroup= of the socket unit);
// none for root's, the default.
std::optional<gid_t> group_of(const std::string& socket_path) {
    struct stat st{};
    if (socket_path.empty() || ::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_gid == 0) {
        return std::nullopt;
    }
    return st.st_gid;
}

std::optional<Refused> check_user(const Rules& rules, uid_t uid, std::span<const gid_t> groups) {
    if (rules.requirement.uid && uid != *rules.requirement.uid) return Refused{Rule::User, {}};
    switch (rules.domain) {
    case Domain::User:
        if (uid == rules.owner) return std::nullopt;
        break;
    case Domain::System:
        if (uid == 0) return std::nullopt;
        if (auto group = group_of(rules.socket_path);
            group && std::find(groups.begin(), groups.end(), *group) != groups.end()) {
            return std::nullopt;
        }
        if (rules.sessions && rules.sessions->active_local(uid)) return std::nullopt;
        break;
    }
    return Refused{Rule::User, {}};
}

}  // namespace

std::optional<CodeMapping> code_mapping(std::string_view line) {
    // start-end perms offset major:minor inode [path]
    auto field = [&line]() {
        auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::string_view();
        line.remove_prefix(start);
        auto word = line.substr(0, line.find(' '));
        line.remove_prefix(word.size());
        return word;
    };
    auto range = field(), perms = field(), offset = field(), device = field(), inode = field();
    if (range.empty() || perms.size() != 4 || offset.empty() || inode.empty()) return std::nullopt;
    if (perms[2] != 'x') return std::nullopt;
    auto colon = device.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode_number = 0;
    auto hex = [](std::string_view digits, unsigned& out) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, 16);
        return !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size();
    };
    auto [inode_end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), inode_number);
    if (!hex(device.substr(0, colon), major_number) || !hex(device.substr(colon + 1), minor_number) ||
        ec != std::errc{} || inode_end != inode.data() + inode.size()) {
        return std::nullopt;
    }
    auto path_start = line.find_first_not_of(' ');
    CodeMapping mapping;
    mapping.file = FileId{::makedev(major_number, minor_number), static_cast<ino_t>(inode_number)};
    if (path_start != std::string_view::npos) mapping.path = std::string(line.substr(path_start));
    return mapping;
}

std::optional<pid_t> tracer_of(std::string_view status) {
    constexpr std::string_view key = "\nTracerPid:";
    auto at = status.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = status.substr(at + key.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    pid_t tracer = -1;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), tracer);
    if (ec != std::errc{} || tracer < 0 || (end != rest.data() + rest.size() && *end != '\n')) return std::nullopt;
    return tracer;
}

std::expected<Checked, Refused> check(const Rules& rules, pid_t pid, uid_t uid, std::span<const gid_t> groups,
                                      const Fd& pidfd) {
    if (pid <= 0 || !pidfd) return std::unexpected(Refused{Rule::Ended, {}});
    if (auto refused = check_user(rules, uid, groups)) return std::unexpected(*refused);
    Checked process;
    process.uid = uid;
    process.proc = Fd(::open(("/proc/" + std::to_string(pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!process.proc) return std::unexpected(Refused{Rule::Ended, {}});
    // Credentials can be forged inside a pid namespace that the sender administers, so
    // only peers of the helper's own namespace are believed.
    auto pid_namespace = file_at(process.proc.get(), "ns/pid");
    if (!pid_namespace) return std::unexpected(Refused{Rule::Ended, {}});
    if (*pid_namespace != rules.pid_namespace) return std::unexpected(Refused{Rule::Namespace, {}});
    auto executable = file_at(process.proc.get(), "exe");
    auto required = file_at(AT_FDCWD, rules.requirement.executable.c_str());
    if (!executable) return std::unexpected(Refused{Rule::Ended, {}});
    if (!required || *executable != *required) {
        return std::unexpected(Refused{Rule::Executable, rules.requirement.executable});
    }
    if (rules.requirement.protected_place && !in_protected_place(rules.requirement.executable, rules.owner)) {
        return std::unexpected(Refused{Rule::Place, rules.requirement.executable});
    }
    process.executable = *executable;
    process.status = Fd(::openat(process.proc.get(), "status", O_RDONLY | O_CLOEXEC));
    if (!process.status) return std::unexpected(Refused{Rule::Ended, {}});
    if (auto refused = check_tracer(process.status)) return std::unexpected(*refused);
    if (auto refused = check_code(rules, process.proc, *executable, process.code)) return std::unexpected(*refused);
    // Asked last: a live process behind the pidfd means that the /proc folder opened by its
    // number was its own, not that of a later process that reused the number.
    if (!alive(pidfd)) return std::unexpected(Refused{Rule::Ended, {}});
    process.checked = std::chrono::steady_clock::now();
    return process;
}

std::optional<Refused> recheck(const Rules& rules, Checked& process, std::span<const gid_t> groups,
                               std::chrono::steady_clock::time_point now) {
    auto executable = file_at(process.proc.get(), "exe");
    if (!executable) return Refused{Rule::Ended, {}};
    if (*executable != process.executable) return Refused{Rule::Executable, rules.requirement.executable};
    if (auto refused = check_tracer(process.status)) return refused;
    if (now - process.checked < full_check_holds) return std::nullopt;
    if (auto refused = check_user(rules, process.uid, groups)) return refused;
    if (auto refused = check_code(rules, process.proc, process.executable, process.code)) return refused;
    process.checked = now;
    return std::nullopt;
}

}  // namespace helper_link::socket::detail
