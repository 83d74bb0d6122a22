#pragma once
// The checks of a connecting process, and what is checked again for its messages.
//
// At connection: its pid namespace, its user, its executable, every file mapped as code
// into it, and its tracer, all read through its /proc folder, which names that one process
// even once its number is reused. After each read of its messages (one check after they
// were all sent covers each of them) only what may have changed since: the executable (an
// exec) and the tracer, two system calls on descriptors kept from the connection, which
// fail once the process has ended. At most once a second, the code mapped into it since
// and its user's session are checked again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "helper_link/socket/fd.hpp"
#include "helper_link/socket/listener.hpp"
#include "helper_link/socket/path.hpp"

namespace helper_link::socket::detail {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// A mapping of code: the file (device 0, inode 0 and no path for anonymous memory) and its
// path as the kernel prints it (" (deleted)" included, or a name in brackets for the
// kernel's own, such as "[vdso]"). From one line of /proc/PID/maps: none for a line that
// maps no code or doesn't read.
struct CodeMapping {
    FileId file;
    std::string path;
};
std::optional<CodeMapping> code_mapping(std::string_view line);

// The kernel's answer on the open maps file of a process for its first mapping of code
// that ends above the address `from` (Linux 6.11 on): the mapping, with its path only when
// `with_path` (the kernel's printing of it costs), and where it ends. A failure is the
// system's error number: ENOENT past the last one, ENOTTY or EINVAL where the kernel can't
// be asked.
struct QueriedMapping {
    CodeMapping mapping;
    std::uint64_t start = 0, end = 0;
};
std::expected<QueriedMapping, int> query_code_mapping(const Fd& maps, std::uint64_t from, bool with_path);

// How the code mapped into a process is read: asked of the kernel mapping by mapping, with
// the whole maps text where it can't answer; or from the text alone. Returns the previous
// way. For tests, which hold both ways to the same cases.
enum class MapsReading { Query, Text };
MapsReading read_maps_by(MapsReading reading);

// The TracerPid of a /proc/PID/status text; none when it has none that reads.
std::optional<pid_t> tracer_of(std::string_view status);

// What every peer is held to.
struct Rules {
    Requirement requirement;
    Domain domain = Domain::User;
    std::string socket_path;             // a system helper's socket file, whose group may connect
    std::shared_ptr<Sessions> sessions;  // a system helper's view of the active local sessions
    FileId pid_namespace;                // the helper's own
    uid_t owner = 0;                     // the helper's own user: its files count as protected
};

struct Refused {
    Rule rule;
    std::string detail;  // what broke it, when there is more to say: a file, a tracer
};

// A process that passed, with what is checked again later.
struct Checked {
    Fd proc;    // its /proc folder
    Fd status;  // its /proc status, read again for each message
    FileId executable;
    std::vector<FileId> code;  // the files mapped as code into it when last checked
    uid_t uid = 0;
    std::chrono::steady_clock::time_point checked;
};

// Checks the process `pid` of user `uid` in `groups` that connected, `pidfd` naming it.
std::expected<Checked, Refused> check(const Rules& rules, pid_t pid, uid_t uid, std::span<const gid_t> groups,
                                      const Fd& pidfd);

// Checks what may have changed since the process was let in; the full checks of its code
// and user again when a second has passed since they last ran.
std::optional<Refused> recheck(const Rules& rules, Checked& process, std::span<const gid_t> groups,
                               std::chrono::steady_clock::time_point now);

}  // namespace helper_link::socket::detail
