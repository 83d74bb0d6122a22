#include "peer_check.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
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

// The kernel's struct procmap_query and its numbers, as its <linux/fs.h> has them from
// Linux 6.11 on; the installed headers may be older.
struct ProcmapQuery {
    std::uint64_t size;
    std::uint64_t query_flags;
    std::uint64_t query_addr;
    std::uint64_t vma_start;
    std::uint64_t vma_end;
    std::uint64_t vma_flags;
    std::uint64_t vma_page_size;
    std::uint64_t vma_offset;
    std::uint64_t inode;
    std::uint32_t dev_major;
    std::uint32_t dev_minor;
    std::uint32_t vma_name_size;
    std::uint32_t build_id_size;
    std::uint64_t vma_name_addr;
    std::uint64_t build_id_addr;
};
static_assert(sizeof(ProcmapQuery) == 104);
constexpr unsigned long procmap_query = _IOWR('f', 17, ProcmapQuery);
constexpr std::uint64_t procmap_query_vma_executable = 0x04;
constexpr std::uint64_t procmap_query_covering_or_next_vma = 0x10;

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

bool holds(std::span<const FileId> files, const FileId& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// Every file mapped as code into the process must lie in a protected place or be the
// required executable itself; no code may be mapped anonymously. Files already checked
// (`known`) pass again, even once deleted or replaced by an update since. Takes the
// mappings one at a time and keeps what is mapped now.
class CodeCheck {
public:
    CodeCheck(const Rules& rules, const FileId& required, std::span<const FileId> known)
        : owner_(rules.owner), required_(required), known_(known) {}

    // Whether the rules look at the path of a mapping of `file`: for a file neither passed
    // already nor the app. Memory without a file (device 0, inode 0) is never either, and
    // its name alone tells the kernel's own code ([vdso]) from anonymous code.
    bool wants_path(const FileId& file) const {
        return !(holds(mapped_, file) || holds(known_, file) || file == required_);
    }

    // `mapping.path` is read only where wants_path says so.
    std::optional<Refused> take(const CodeMapping& mapping) {
        const auto& [file, path] = mapping;
        if (wants_path(file)) {
            if (path == "[vdso]" || path == "[vsyscall]") return std::nullopt;
            if (path.empty() || path.starts_with('[')) return Refused{Rule::Code, "anonymous memory"};
        }
        if (holds(mapped_, file)) return std::nullopt;
        if (!holds(known_, file) && file != required_) {
            // The path must still name the mapped file, so that its place says where the code came from.
            auto at = file_at(AT_FDCWD, path.c_str());
            if (!at || *at != file) return Refused{Rule::Code, path};
            auto [place, fresh] = protected_files_.try_emplace(path, false);
            if (fresh) place->second = in_protected_place(path, owner_);
            if (!place->second) return Refused{Rule::Code, path};
        }
        mapped_.push_back(file);
        return std::nullopt;
    }

    std::vector<FileId> mapped() && { return std::move(mapped_); }

private:
    uid_t owner_;
    FileId required_;
    std::span<const FileId> known_;
    std::vector<FileId> mapped_;
    std::map<std::string, bool> protected_files_;
};

std::atomic<MapsReading> maps_reading{MapsReading::Query};

// The code mappings asked of the kernel one at a time, each path only where the rules look
// at it: the text would print every mapping's path, code or not, at each check. A failure
// (a kernel that can't be asked) leaves the check to the text.
std::expected<std::optional<Refused>, int> query_code(const Fd& maps, CodeCheck& check) {
    if (maps_reading.load(std::memory_order_relaxed) == MapsReading::Text) return std::unexpected(ENOTTY);
    for (std::uint64_t from = 0;;) {
        auto found = query_code_mapping(maps, from, false);
        if (found && check.wants_path(found->mapping.file)) found = query_code_mapping(maps, found->start, true);
        if (!found && found.error() == ENOENT) return std::nullopt;  // past the last one
        if (!found) return std::unexpected(found.error());
        if (auto refused = check.take(found->mapping)) return refused;
        from = found->end;
    }
}

std::optional<Refused> read_code_text(const Fd& maps, CodeCheck& check) {
    auto text = read_all(maps, false);
    if (!text) return Refused{Rule::Ended, {}};
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (auto mapping = code_mapping(line)) {
            if (auto refused = check.take(*mapping)) return refused;
        }
    }
    return std::nullopt;
}

// On success `code` holds what is mapped now.
std::optional<Refused> check_code(const Rules& rules, const Fd& proc, const FileId& required,
                                  std::vector<FileId>& code) {
    Fd maps(::openat(proc.get(), "maps", O_RDONLY | O_CLOEXEC));
    if (!maps) return Refused{Rule::Ended, {}};
    CodeCheck check(rules, required, code);
    auto queried = query_code(maps, check);
    if (!queried) {
        check = CodeCheck(rules, required, code);  // what the query saw before it failed counts for nothing
        queried = read_code_text(maps, check);
    }
    if (*queried) return *queried;
    code = std::move(check).mapped();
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

std::expected<QueriedMapping, int> query_code_mapping(const Fd& maps, std::uint64_t from, bool with_path) {
    char name[PATH_MAX];
    ProcmapQuery query{};
    query.size = sizeof query;
    query.query_flags = procmap_query_covering_or_next_vma | procmap_query_vma_executable;
    query.query_addr = from;
    if (with_path) {
        query.vma_name_addr = reinterpret_cast<std::uintptr_t>(name);
        query.vma_name_size = sizeof name;
    }
    if (::ioctl(maps.get(), procmap_query, &query) != 0) return std::unexpected(errno);
    QueriedMapping found;
    found.mapping.file = FileId{::makedev(query.dev_major, query.dev_minor), static_cast<ino_t>(query.inode)};
    // The size counts the name's closing NUL; it is 0 when nothing was asked or there is no name.
    if (query.vma_name_size > 0) found.mapping.path.assign(name, query.vma_name_size - 1);
    found.start = query.vma_start;
    found.end = query.vma_end;
    return found;
}

MapsReading read_maps_by(MapsReading reading) { return maps_reading.exchange(reading); }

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
