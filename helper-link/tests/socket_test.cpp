#include "helper_link/socket/connection.hpp"
#include "helper_link/socket/dictionary.hpp"
#include "helper_link/socket/listener.hpp"
#include "helper_link/socket/memory.hpp"
#include "helper_link/socket/path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../src/socket/datagram.hpp"
#include "../src/socket/peer_check.hpp"
#include "../src/socket/protection.hpp"
#include "scripted_helper.hpp"

extern char** environ;

namespace helper_link::socket {
namespace {

using testing::Answer;
using testing::ScriptedHelper;
using Bytes = std::vector<std::uint8_t>;

// Far off for answers that come (they end the wait at once); a test of a time-out gives its own.
auto soon(int ms = 5000) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

Dictionary message(Bytes m) {
    Dictionary d;
    d.set(std::string(message_key), std::move(m));
    return d;
}

// A stand-in helper's script that answers each request at once.
Answer answer_one(const Bytes&) { return Answer{{}, testing::reply_of({1})}; }

// ---- Dictionary ----

TEST(Dictionary, EncodesKeysInOrderWithTheirTypes) {
    Dictionary d;
    d.set("size", std::uint64_t{0x0102});
    d.set("m", Bytes{0xaa, 0xbb});
    Bytes out;
    std::vector<int> fds;
    encode(d, out, fds);
    EXPECT_EQ(out, (Bytes{2,                                   // entries
                          1, 'm', 1, 2, 0, 0, 0, 0xaa, 0xbb,   // "m": data
                          4, 's', 'i', 'z', 'e', 2, 2, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(fds.empty());
}

TEST(Dictionary, SharedMemoryTravelsAsADescriptorIndex) {
    auto memory = Memory::make(64);
    ASSERT_TRUE(memory);
    Dictionary d;
    d.set("ring", Dictionary::Shared{(*memory)->descriptor()});
    Bytes out;
    std::vector<int> fds;
    encode(d, out, fds);
    EXPECT_EQ(out, (Bytes{1, 4, 'r', 'i', 'n', 'g', 3, 0}));
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[0], (*memory)->descriptor()->get());

    std::vector<Fd> passed;
    passed.emplace_back(::dup(fds[0]));
    auto back = decode(out, passed);
    ASSERT_TRUE(back);
    ASSERT_NE(back->shared("ring"), nullptr);
    EXPECT_FALSE(passed[0]);  // taken over by the dictionary
}

TEST(Dictionary, DecodesOnlyOneWellFormedDictionary) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t fds;
    };
    const Case cases[] = {
        {"empty input", {}, 0},
        {"a byte left over", {0, 0}, 0},
        {"entry missing", {1}, 0},
        {"empty key", {1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"key cut short", {1, 3, 'a'}, 0},
        {"unknown type", {1, 1, 'a', 9}, 0},
        {"data longer than the message", {1, 1, 'a', 1, 5, 0, 0, 0, 1, 2}, 0},
        {"number cut short", {1, 1, 'a', 2, 1, 2, 3}, 0},
        {"keys out of order", {2, 1, 'b', 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"same key twice", {2, 1, 'a', 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"no descriptor passed", {1, 1, 'r', 3, 0}, 0},
        {"descriptor index out of range", {1, 1, 'r', 3, 1}, 1},
        {"descriptor used twice", {2, 1, 'a', 3, 0, 1, 'b', 3, 0}, 1},
    };
    for (const auto& c : cases) {
        std::vector<Fd> fds;
        for (std::size_t i = 0; i < c.fds; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_FALSE(decode(c.bytes, fds)) << c.what;
    }
}

TEST(Dictionary, MessageBytesAndLength) {
    EXPECT_EQ(bytes(message({1, 2, 3})), (Bytes{1, 2, 3}));
    EXPECT_EQ(length(message({1, 2, 3})), 3u);
    Dictionary number;
    number.set("m", std::uint64_t{7});
    EXPECT_FALSE(bytes(number));
    EXPECT_EQ(length(number), 0u);
    EXPECT_FALSE(bytes(Dictionary{}));
    EXPECT_EQ(length(Dictionary{}), 0u);
}

// ---- Socket paths ----

TEST(SocketPath, SystemUnderRunUserUnderTheRuntimeFolderOneSettingMovesBoth) {
    ::unsetenv("TESSALINE_SOCKET_DIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(socket_path("svc", Domain::System), "/run/tessaline/svc");
    EXPECT_EQ(socket_path("svc", Domain::User), "/run/user/1000/tessaline/svc");
    // Where the system's socket unit puts the helper's socket.
    EXPECT_EQ(socket_path(helper_service, Domain::System), "/run/tessaline/helper.sock");
    ::setenv("TESSALINE_SOCKET_DIR", "/tmp/x", 1);
    EXPECT_EQ(socket_path("svc", Domain::System), "/tmp/x/svc");
    EXPECT_EQ(socket_path("svc", Domain::User), "/tmp/x/svc");
    ::unsetenv("TESSALINE_SOCKET_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(socket_path("svc", Domain::User));
    for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"), std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(socket_path(bad, Domain::System)) << bad;
    }
    EXPECT_FALSE(socket_path(std::string(200, 'a'), Domain::System));
}

// ---- Requirement ----

TEST(Requirement, NamesAnExecutableAndMaybeAUserAndAProtectedPlace) {
    auto both = Requirement::parse("  exe=/usr/bin/tessaline\n uid=1000 ");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->executable, "/usr/bin/tessaline");
    EXPECT_EQ(both->uid, 1000u);
    EXPECT_FALSE(both->protected_place);
    auto only = Requirement::parse("exe=/opt/t");
    ASSERT_TRUE(only);
    EXPECT_FALSE(only->uid);
    auto guarded = Requirement::parse("protected exe=/opt/t");
    ASSERT_TRUE(guarded);
    EXPECT_TRUE(guarded->protected_place);
    for (std::string_view bad : {"", "  \n ", "uid=0", "exe=relative", "exe=../bin/t", "exe=/a exe=/b", "exe=/a uid=",
                                 "exe=/a uid=x", "exe=/a uid=1 uid=2", "exe=/a other", "exe=/a uid=4294967295",
                                 "exe=/a protected protected", "exe=/a protected=1"}) {
        EXPECT_FALSE(Requirement::parse(bad)) << bad;
    }
}

TEST(Requirement, InstalledFormNamesTheAppFromTheHelpersFolderInAProtectedPlace) {
    struct Case {
        std::string_view text, folder;
        std::optional<std::string> form;
    };
    const Case cases[] = {
        {"exe=../bin/tessaline", "/opt/p/libexec", "exe=/opt/p/bin/tessaline protected"},
        {"exe=tessaline uid=5", "/usr/lib/t", "exe=/usr/lib/t/tessaline uid=5 protected"},
        {"exe=/usr/bin/tessaline protected", "/opt/p/libexec", "exe=/usr/bin/tessaline protected"},
        {"exe=../bin/tessaline", "/my prefix/libexec", std::nullopt},  // a space can't be written back
        {"exe=../bin/tessaline", "relative", std::nullopt},
        {"uid=5", "/opt/p/libexec", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Requirement::installed(c.text, c.folder), c.form) << c.text << " in " << c.folder;
        if (c.form) {
            EXPECT_TRUE(Requirement::parse(*c.form)) << *c.form;
        }
    }
}

// ---- What the peer check reads in /proc ----

TEST(ProcText, OnlyLinesThatMapCodeCountWithTheirFileAndPath) {
    struct Case {
        std::string_view line;
        std::optional<detail::FileId> file;
        std::string path;
    };
    const Case cases[] = {
        {"7f1c2a000000-7f1c2a1b5000 r-xp 00028000 fd:01 1835016                    /usr/lib/x86_64-linux-gnu/libc.so.6",
         detail::FileId{::makedev(0xfd, 0x01), 1835016}, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
        {"55d0c2a00000-55d0c2a01000 r-xp 00000000 103:02 42 /opt/my app/lib.so (deleted)",
         detail::FileId{::makedev(0x103, 0x02), 42}, "/opt/my app/lib.so (deleted)"},
        {"7f0000000000-7f0000001000 r-xp 00000000 00:00 0 ", detail::FileId{0, 0}, ""},
        {"7ffd5a1f0000-7ffd5a1f2000 r-xp 00000000 00:00 0                          [vdso]", detail::FileId{0, 0},
         "[vdso]"},
        {"7f1c2a000000-7f1c2a1b5000 r--p 00000000 fd:01 1835016 /usr/lib/libc.so.6", std::nullopt, ""},  // no code
        {"7f1c2a000000-7f1c2a1b5000 rw-p 00000000 00:00 0", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"7f1c2a000000-7f1c2a1b5000 r-xp 00000000 fd01 18 /a", std::nullopt, ""},    // no colon
        {"7f1c2a000000-7f1c2a1b5000 r-xp 00000000 fd:zz 18 /a", std::nullopt, ""},   // not hex
        {"7f1c2a000000-7f1c2a1b5000 r-xp 00000000 fd:01 1x8 /a", std::nullopt, ""},  // not a number
        {"7f1c2a000000-7f1c2a1b5000 r-x 00000000 fd:01 18 /a", std::nullopt, ""},    // perms cut short
    };
    for (const auto& c : cases) {
        auto mapping = detail::code_mapping(c.line);
        ASSERT_EQ(mapping.has_value(), c.file.has_value()) << c.line;
        if (!mapping) continue;
        EXPECT_EQ(mapping->file, *c.file) << c.line;
        EXPECT_EQ(mapping->path, c.path) << c.line;
    }
}

// A page of code mapped into this process, as a loader maps a library: from the file at
// `path`, or from anonymous memory. Unmapped when dropped.
class MappedCode {
public:
    explicit MappedCode(const std::string& path = {}) {
        Fd file(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (path.empty()) {
            address_ = ::mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        } else if (file) {
            address_ = ::mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE, file.get(), 0);
        }
    }
    MappedCode(const MappedCode&) = delete;
    MappedCode& operator=(const MappedCode&) = delete;
    ~MappedCode() {
        if (mapped()) ::munmap(address_, size);
    }
    bool mapped() const { return address_ != MAP_FAILED; }

    static constexpr std::size_t size = 4096;

private:
    void* address_ = MAP_FAILED;
};

bool write_page(const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    file << std::string(MappedCode::size, '\xc3');
    return file.good();
}

std::string shown(const detail::CodeMapping& mapping) {
    return std::to_string(::major(mapping.file.device)) + ":" + std::to_string(::minor(mapping.file.device)) + " " +
           std::to_string(mapping.file.inode) + " " + mapping.path;
}

// Asked mapping by mapping, the kernel gives a process's code as its maps text has it: the
// same files in the same order with the same paths, with and without a file, deleted or
// with a space in its name. Only [vsyscall] is the text's alone: no mapping of the process's
// own, the kernel's answers leave it out.
TEST(ProcText, TheKernelsAnswersForCodeAreTheTextsLinesOfCode) {
    testing::TempFolder folder;
    const std::string kept = folder.path() + "/code page", gone = folder.path() + "/gone";
    ASSERT_TRUE(write_page(kept) && write_page(gone));
    MappedCode from_kept(kept), from_gone(gone), anonymous;
    ASSERT_TRUE(from_kept.mapped() && from_gone.mapped() && anonymous.mapped());
    ASSERT_EQ(::unlink(gone.c_str()), 0);

    Fd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(maps);
    std::vector<std::string> queried;
    for (std::uint64_t from = 0;;) {
        auto named = detail::query_code_mapping(maps, from, true);
        if (!named && (named.error() == ENOTTY || named.error() == EINVAL)) {
            GTEST_SKIP() << "this kernel can't be asked (before Linux 6.11)";
        }
        if (!named) {
            ASSERT_EQ(named.error(), ENOENT) << "only the end stops the answers";
            break;
        }
        auto unnamed = detail::query_code_mapping(maps, from, false);
        ASSERT_TRUE(unnamed);
        EXPECT_EQ(shown(unnamed->mapping), shown({named->mapping.file, ""})) << "without its path, the same mapping";
        EXPECT_EQ(unnamed->end, named->end);
        EXPECT_GT(named->end, from);
        queried.push_back(shown(named->mapping));
        from = named->end;
    }
    std::vector<std::string> lines;
    std::ifstream text("/proc/self/maps");
    for (std::string line; std::getline(text, line);) {
        auto mapping = detail::code_mapping(line);
        if (mapping && mapping->path != "[vsyscall]") lines.push_back(shown(*mapping));
    }
    EXPECT_EQ(queried, lines);
    for (const std::string& path : {kept, gone + " (deleted)", std::string()}) {
        EXPECT_TRUE(std::ranges::any_of(queried, [&](const std::string& s) { return s.ends_with(" " + path); }))
            << "no answer for \"" << path << "\"";
    }
}

TEST(ProcText, TheTracerIsTheNumberOnItsOwnLine) {
    struct Case {
        std::string_view status;
        std::optional<pid_t> tracer;
    };
    const Case cases[] = {
        {"Name:\tt\nState:\tS\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\tt\nTracerPid:\t4242\nUid:\t0\n", 4242},
        {"Name:\tt\nTracerPid:\t17", 17},
        {"Name:\tt\nTracerPid:\t\nUid:\t0\n", std::nullopt},
        {"Name:\tt\nTracerPid:\t-1\n", std::nullopt},
        {"Name:\tt\nTracerPid:\t12ab\n", std::nullopt},
        {"Name:\tTracerPid:\t0\n", std::nullopt},  // a name that looks like the key is no line of its own
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::tracer_of(c.status), c.tracer) << c.status;
}

// ---- Memory ----

int seals_of(int fd) { return ::fcntl(fd, F_GET_SEALS); }

TEST(Memory, MakesSealedSharedMemoryOfCapacityAndHeader) {
    auto memory = Memory::make(4096);
    ASSERT_TRUE(memory);
    auto& m = **memory;
    EXPECT_EQ(m.length(), 4096u + 256u);
    EXPECT_EQ(m.capacity(), 4096u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.address()) % 64, 0u);
    int fd = m.descriptor()->get();
    EXPECT_EQ(seals_of(fd) & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    // Whoever holds the descriptor can't resize it or undo the seals.
    EXPECT_NE(::ftruncate(fd, 16), 0);
    EXPECT_NE(::ftruncate(fd, 1 << 20), 0);
    EXPECT_NE(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
    m.address()[m.length() - 1] = 0x5a;  // the whole length is usable
}

TEST(Memory, RefusesASizeThatOverflows) {
    auto memory = Memory::make(std::numeric_limits<std::uint64_t>::max() - 100);
    ASSERT_FALSE(memory);
    EXPECT_EQ(memory.error(), std::errc::invalid_argument);
}

TEST(Memory, ReceiverMapsOnlySealedMemoryLargeEnoughByItsRealSize) {
    auto made = Memory::make(8192);
    ASSERT_TRUE(made);
    Fd copy(::dup((*made)->descriptor()->get()));
    auto mapped = Memory::map(copy, 4096);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->length(), 8192u + 256u);  // its real size, not size + 256
    EXPECT_EQ(mapped->capacity(), 4096u);
    (*made)->address()[300] = 0x42;
    EXPECT_EQ(mapped->address()[300], 0x42);  // the same memory

    EXPECT_TRUE(Memory::map(copy, 8192));
    EXPECT_FALSE(Memory::map(copy, 8193));  // smaller than size + 256
    EXPECT_FALSE(Memory::map(copy, std::numeric_limits<std::uint64_t>::max() - 200));

    Fd unsealed(::memfd_create("plain", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(unsealed.get(), 8192), 0);
    EXPECT_FALSE(Memory::map(unsealed, 0));
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    Fd reading(pipe_fds[0]), writing(pipe_fds[1]);
    EXPECT_FALSE(Memory::map(reading, 0));
}

// ---- Listener and connection ----

TEST(Listener, RefusesAnEmptyOrUnreadableRequirementAndABadName) {
    testing::TempFolder folder;
    ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
    for (std::string_view bad : {std::string_view(""), std::string_view("   "), std::string_view("exe="), std::string_view("anything"), std::string_view("exe=/a\0", 7)}) {
        auto listener = Listener::listen("svc", Domain::User, bad);
        ASSERT_FALSE(listener) << bad;
        EXPECT_EQ(text(listener.error()), "the code signing requirement can't be used");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/svc"));
    for (std::string_view bad : {std::string_view("s\0v", 3), std::string_view("a/b")}) {
        auto listener = Listener::listen(bad, Domain::User, "exe=/bin/true");
        ASSERT_FALSE(listener);
        EXPECT_EQ(text(listener.error()), "the service name can't be used");
    }
}

TEST(Listener, MakesTheProductsFolderForItsOwnSocketAndRemovesOnlyTheSocket) {
    testing::TempFolder runtime;
    ::unsetenv("TESSALINE_SOCKET_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string folder = runtime.path() + "/tessaline";
    {
        auto listener = Listener::listen("svc", Domain::User, "exe=/bin/true");
        ASSERT_TRUE(listener);
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(socket_path("svc", Domain::User), folder + "/svc");
        EXPECT_TRUE(std::filesystem::is_socket(folder + "/svc"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/svc"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ::unsetenv("XDG_RUNTIME_DIR");
}

// Started by hand outside a login session: the text names what is missing.
TEST(Listener, WithoutARuntimeFolderTheUsersSocketSaysWhatIsMissing) {
    ::unsetenv("TESSALINE_SOCKET_DIR");
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/folder"}) {
        if (runtime != nullptr) {
            ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        auto listener = Listener::listen("svc", Domain::User, "exe=/bin/true");
        ASSERT_FALSE(listener);
        EXPECT_EQ(text(listener.error()), "XDG_RUNTIME_DIR isn't set to a folder, and the user's socket goes there")
            << (runtime != nullptr ? runtime : "unset");
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

// Nothing may be planted or swapped where the system helper's socket is made, and the
// socket is open to everyone from the moment it exists, whatever the umask.
TEST(Listener, TheSystemSocketWantsAFolderClosedToOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    testing::TempFolder folder;
    ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool listens;
    };
    const Case cases[] = {
        {"root's, closed to others", 0755, 0, true},
        {"writable by its group", 0775, 0, false},
        {"writable by everyone", 0777, 0, false},
        {"writable by everyone, sticky", 01777, 0, false},
        {"another user's", 0755, 65534, false},
    };
    const auto socket_file = folder.path() + "/svc";
    const auto umask_before = ::umask(022);
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(folder.path().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
        auto listener = Listener::listen("svc", Domain::System, "exe=/bin/true");
        EXPECT_EQ(listener.has_value(), c.listens) << c.what;
        struct stat st{};
        if (listener) {
            ASSERT_EQ(::lstat(socket_file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u) << c.what;
        } else {
            EXPECT_EQ(text(listener.error()), "the service name can't be used") << c.what;
            EXPECT_NE(::lstat(socket_file.c_str(), &st), 0) << c.what;
        }
    }
    ::umask(umask_before);
    ::chown(folder.path().c_str(), 0, static_cast<gid_t>(-1));
    ::unsetenv("TESSALINE_SOCKET_DIR");
}

TEST(Listener, RequestReachesTheHelperAndTheReplyComesBack) {
    ScriptedHelper helper([](const Bytes& request) {
        Bytes echoed = request;
        echoed.push_back(0xee);
        return Answer{{}, testing::reply_of(echoed)};
    });
    ASSERT_TRUE(helper.listening());
    auto connection = Connection::open(helper.socket(), Domain::User, soon());
    ASSERT_TRUE(connection);
    auto reply = connection->request(message({1, 2, 3}), soon());
    ASSERT_TRUE(reply);
    EXPECT_EQ(bytes(*reply), (Bytes{1, 2, 3, 0xee}));
    // The next reply is that of the next request on the same connection.
    reply = connection->request(message({4}), soon());
    ASSERT_TRUE(reply);
    EXPECT_EQ(bytes(*reply), (Bytes{4, 0xee}));
    EXPECT_EQ(helper.requests(), (std::vector<Bytes>{{1, 2, 3}, {4}}));
}

TEST(Listener, LongOrMissingMessageArrivesEmpty) {
    ScriptedHelper helper(answer_one);
    auto connection = Connection::open(helper.socket(), Domain::User, soon());
    ASSERT_TRUE(connection);
    Dictionary number;
    number.set("m", std::uint64_t{5});
    for (const auto& sent : {message(Bytes(64, 7)), message(Bytes(65, 7)), number, Dictionary{}}) {
        ASSERT_TRUE(connection->request(sent, soon()));
    }
    EXPECT_EQ(helper.requests(), (std::vector<Bytes>{Bytes(64, 7), {}, {}, {}}));
}

TEST(Listener, EachAcceptedConnectionGetsTheNextPeerIdAndOneGone) {
    ScriptedHelper helper(answer_one);
    {
        auto first = Connection::open(helper.socket(), Domain::User, soon());
        ASSERT_TRUE(first && first->request(message({1}), soon()));
        auto second = Connection::open(helper.socket(), Domain::User, soon());
        ASSERT_TRUE(second && second->request(message({2}), soon()));
    }
    auto peers = helper.peers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[1].value, peers[0].value + 1);
    // Both of this process, which the helper can tell from any other.
    EXPECT_EQ(peers[0].process.pid, ::getpid());
    EXPECT_TRUE(peers[0].process.known());
    EXPECT_TRUE(same_process(peers[0], peers[1]));
    EXPECT_FALSE(same_process(peers[0], PeerId{peers[0].value, Process{::getpid(), peers[0].process.started + 1}}));
    ASSERT_TRUE(helper.wait([](const ScriptedHelper& h) { return h.gone().size() == 2; }));
    auto gone = helper.gone();
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, peers);
}

// A listener of this test program's own on a socket in a temporary folder, whose peers the
// test reads itself, as the run loop does.
struct Door {
    Door() {
        ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
        auto made = Listener::listen("svc", Domain::User, "exe=" + testing::own_executable());
        if (made) listener.emplace(std::move(*made));
    }
    std::expected<Connection, Fault> connect() { return Connection::open(folder.path() + "/svc", Domain::User, soon()); }
    // The next peer event as "request <first byte> of <peer>" or "gone <peer>"; what `next`
    // returned instead, when it returned no peer event.
    std::string next(std::chrono::steady_clock::time_point due = soon(), int other = -1) {
        auto event = listener->next(due, other);
        if (!event) return event.error() == Woken::Due ? "due" : "other";
        if (auto* request = std::get_if<Request>(&*event)) {
            return "request " + std::to_string(request->bytes.at(0)) + " of " + std::to_string(request->peer.value);
        }
        return "gone " + std::to_string(std::get<Gone>(*event).peer.value);
    }

    testing::TempFolder folder;
    std::optional<Listener> listener;
};

// Sends without waiting for the answer.
void post(Connection& connection, Bytes m) { EXPECT_FALSE(connection.request(message(std::move(m)), std::chrono::steady_clock::now())); }

// The peer an event names, at its end.
std::string peer_of(const std::string& event) { return event.substr(event.rfind(' ') + 1); }

// Where `event` is among `seen`: past the end when it isn't.
std::size_t place_of(const std::vector<std::string>& seen, const std::string& event) {
    return static_cast<std::size_t>(std::find(seen.begin(), seen.end(), event) - seen.begin());
}

// The first of `seen` that begins with `prefix`; empty when none does.
std::string first_of(const std::vector<std::string>& seen, std::string_view prefix) {
    auto found = std::find_if(seen.begin(), seen.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    return found == seen.end() ? std::string() : *found;
}

// What `next` gives: a peer's request once it is there, the caller's other descriptor before
// any request, and a time-out only when nothing came.
TEST(Listener, NextGivesTheOtherDescriptorFirstThenARequestAndTheDeadlineWhenNothingCame) {
    struct Case {
        const char* what;
        bool request_waits;
        bool other_readable;
        bool due_passed;
        const char* first;
    };
    const Case cases[] = {
        {"nothing, the deadline passed", false, false, true, "due"},
        {"a request", true, false, false, "request"},
        {"a request, the deadline passed", true, false, true, "request"},
        {"the other descriptor", false, true, false, "other"},
        {"the other descriptor and a request", true, true, false, "other"},
    };
    for (const auto& c : cases) {
        Door door;
        ASSERT_TRUE(door.listener) << c.what;
        auto connection = door.connect();
        ASSERT_TRUE(connection) << c.what;
        if (c.request_waits) post(*connection, {1});
        Fd other(::eventfd(c.other_readable ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
        const auto due = c.due_passed ? std::chrono::steady_clock::now() : soon();
        EXPECT_TRUE(door.next(due, other.get()).starts_with(c.first)) << c.what;
    }
}

// A run loop that takes long over one request must not hold up the door: while nothing
// reads, new peers are accepted and checked, and their requests wait; then each peer's
// messages come in order, with its end after them.
TEST(Listener, AcceptsNewPeersWhileNothingReadsAndEachPeersEndFollowsItsMessages) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto first = door.connect();
    ASSERT_TRUE(first);
    post(*first, {1});
    post(*first, {2});
    // The hello of a new peer comes only once it was accepted and passed the check.
    auto second = door.connect();
    ASSERT_TRUE(second);
    post(*second, {3});
    { auto hung_up = std::move(first); }
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(door.next());
    const std::string first_peer = peer_of(first_of(seen, "request 1 of "));
    const std::string second_peer = peer_of(first_of(seen, "request 3 of "));
    ASSERT_NE(first_peer, second_peer);
    EXPECT_LT(place_of(seen, "request 1 of " + first_peer), place_of(seen, "request 2 of " + first_peer));
    EXPECT_LT(place_of(seen, "request 2 of " + first_peer), place_of(seen, "gone " + first_peer));
    EXPECT_LT(place_of(seen, "request 3 of " + second_peer), seen.size());
}

// The reply to a request that its peer sent together with the next one waits to go out with
// that one's, when that one is handed out right after it and won't take long; it waits no
// longer than until that one's reply, or the listener's next wait.
TEST(Listener, AReplyWaitsForTheNextOnlyWhenThatComesRightAfterAndIsQuick) {
    const auto encoded = [](const message::Request& request) {
        Bytes bytes;
        request.encode(bytes);
        return bytes;
    };
    const Bytes dac = encoded({message::Request::Dac{}}), report = encoded({message::Request::Report{}});
    const Bytes start = encoded({message::Request::Start{1, 2, 48000}});
    struct Case {
        const char* what;
        std::vector<Bytes> queued;
        std::vector<Bytes> queued_by_another;  // starting with `start`, which tells them apart
        bool first_waits;
        bool second_answered;  // or the listener waits again
    };
    const Case cases[] = {
        {"one alone", {dac}, {}, false, false},
        {"two quick", {dac, report}, {}, true, true},
        {"two quick, the second not answered before the next wait", {dac, report}, {}, true, false},
        {"the second may take long", {dac, start}, {}, false, false},
        {"another peer's comes between", {dac, report}, {start}, false, false},
    };
    for (const auto& c : cases) {
        Door door;
        ASSERT_TRUE(door.listener) << c.what;
        auto asker = door.connect();
        auto other = door.connect();
        ASSERT_TRUE(asker && other) << c.what;
        for (const auto& m : c.queued) post(*asker, m);
        for (const auto& m : c.queued_by_another) post(*other, m);
        auto first = door.listener->next(soon());
        ASSERT_TRUE(first && std::holds_alternative<Request>(*first)) << c.what;
        const bool of_other = std::get<Request>(*first).bytes == start;
        Connection& replied_to = of_other ? *other : *asker;
        ASSERT_TRUE(std::get<Request>(*first).responder.send(testing::reply_of({1}))) << c.what;
        auto reply = replied_to.receive(std::chrono::steady_clock::now());
        EXPECT_EQ(!reply, c.first_waits) << c.what;
        if (!c.first_waits) continue;
        auto second = door.listener->next(soon());
        ASSERT_TRUE(second && std::holds_alternative<Request>(*second)) << c.what;
        if (c.second_answered) {
            ASSERT_TRUE(std::get<Request>(*second).responder.send(testing::reply_of({2}))) << c.what;
        } else {
            EXPECT_EQ(door.listener->next(std::chrono::steady_clock::now()).error(), Woken::Due) << c.what;
        }
        reply = replied_to.receive(std::chrono::steady_clock::now());
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(bytes(*reply), Bytes{1}) << c.what;
        if (c.second_answered) {
            reply = replied_to.receive(std::chrono::steady_clock::now());
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(bytes(*reply), Bytes{2}) << c.what;
        }
    }
}

// A peer that sends without pause can't hold up another: they take turns.
TEST(Listener, PeersTakeTurns) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto busy = door.connect();
    auto other = door.connect();
    ASSERT_TRUE(busy && other);
    for (std::uint8_t m : {1, 2, 3}) post(*busy, {m});
    post(*other, {9});
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(door.next());
    const std::string others = first_of(seen, "request 9 of ");
    EXPECT_LT(place_of(seen, others), 2u) << seen[0] << ", " << seen[1] << ", " << seen[2] << ", " << seen[3];
    // The busy one's own come in order.
    std::erase(seen, others);
    const std::string busy_peer = peer_of(first_of(seen, "request 1 of "));
    EXPECT_EQ(seen, (std::vector<std::string>{"request 1 of " + busy_peer, "request 2 of " + busy_peer,
                                              "request 3 of " + busy_peer}));
}

// Messages read together are checked together, after all of them were sent: a debugger
// that attached after a peer queued several keeps every one of them out.
TEST(Listener, ATracerThatAttachedAfterQueuedMessagesKeepsThemAllOut) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto connection = door.connect();
    ASSERT_TRUE(connection);
    for (std::uint8_t m : {1, 2, 3}) post(*connection, {m});
    int attached[2], done[2];
    ASSERT_EQ(::pipe(attached), 0);
    ASSERT_EQ(::pipe(done), 0);
    // Where Yama rules, a child may trace the test only when it allows it.
    (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    const pid_t test = ::getpid();
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        // Seized, the test runs on untouched; the tracer's end detaches it.
        const char said = ::ptrace(PTRACE_SEIZE, test, nullptr, nullptr) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(attached[1], &said, 1);
        char ignored;
        [[maybe_unused]] auto read = ::read(done[0], &ignored, 1);
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(attached[0], &said, 1), 1);
    const std::string first = door.next();
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    ::waitpid(tracer, nullptr, 0);
    for (int fd : {attached[0], attached[1], done[0], done[1]}) ::close(fd);
    (void)::prctl(PR_SET_PTRACER, 0);
    ASSERT_EQ(said, 'y');
    EXPECT_TRUE(first.starts_with("gone ")) << first;
}

// A connected pair of sockets, and a pipe whose reading end goes along as a descriptor:
// once every copy of it is closed, a write to the pipe fails.
struct Wires {
    Fd sender, receiver, pipe_read, pipe_write;
};
void open_wires(Wires& wires) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    wires.sender = Fd(pair[0]);
    wires.receiver = Fd(pair[1]);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    wires.pipe_read = Fd(ends[0]);
    wires.pipe_write = Fd(ends[1]);
}

// What a peer has queued is read at once, in order, up to the most of one read; an empty
// datagram, which no side sends, ends the connection after what came before it, and the
// descriptors that came after it are closed.
TEST(Datagram, QueuedMessagesAreReadTogetherUpToTheEnd) {
    struct Case {
        const char* what;
        std::vector<Bytes> queued;  // an empty one is sent with a descriptor after it
        bool hang_up;
        std::vector<std::vector<Bytes>> reads;  // what each read gives, in turn
        std::vector<detail::Io> outcomes;
    };
    using detail::Io;
    const Bytes a{1}, b{2, 3}, c{4, 5, 6};
    std::vector<Bytes> many;
    for (std::uint8_t m = 0; m < detail::max_batch + 2; ++m) many.push_back(Bytes{m});
    const Case cases[] = {
        {"nothing", {}, false, {{}}, {Io::WouldBlock}},
        {"one", {a}, false, {{a}, {}}, {Io::Done, Io::WouldBlock}},
        {"three, then the end", {a, b, c}, true, {{a, b, c}, {}}, {Io::Closed, Io::Closed}},
        {"the end alone", {}, true, {{}}, {Io::Closed}},
        {"more than one read takes",
         many,
         false,
         {std::vector<Bytes>(many.begin(), many.begin() + detail::max_batch),
          std::vector<Bytes>(many.begin() + detail::max_batch, many.end())},
         {Io::Done, Io::Done}},
        {"an empty one between", {a, {}, c}, false, {{a}}, {Io::Closed}},
    };
    for (const auto& c : cases) {
        Wires wires;
        ASSERT_NO_FATAL_FAILURE(open_wires(wires)) << c.what;
        auto& [sender, receiver, pipe_read, pipe_write] = wires;
        bool passed = false;
        for (const auto& m : c.queued) {
            const bool with_descriptor = passed || m.empty();
            passed = with_descriptor;
            const int fds[] = {pipe_read.get()};
            ASSERT_EQ(detail::send_datagram(sender.get(), m, with_descriptor ? std::span<const int>(fds) : std::span<const int>()),
                      Io::Done)
                << c.what;
        }
        if (c.hang_up) sender = Fd();
        pipe_read = Fd();
        for (std::size_t r = 0; r < c.reads.size(); ++r) {
            std::vector<detail::Received> got;
            EXPECT_EQ(detail::receive_datagrams(receiver.get(), got), c.outcomes[r]) << c.what << ", read " << r;
            std::vector<Bytes> bytes;
            for (const auto& in : got) bytes.push_back(in.bytes);
            EXPECT_EQ(bytes, c.reads[r]) << c.what << ", read " << r;
        }
        // Every passed copy of the pipe's reading end is closed once the reads are done with.
        if (passed) {
            auto old = std::signal(SIGPIPE, SIG_IGN);
            EXPECT_EQ(::write(pipe_write.get(), "x", 1), -1) << c.what;
            std::signal(SIGPIPE, old);
        }
    }
}

// Messages sent together arrive in order, each with its own descriptors; a socket that
// fills up takes the first ones and says how many.
TEST(Datagram, MessagesSentTogetherArriveInOrderAndAFullSocketTakesTheFirst) {
    struct Case {
        const char* what;
        std::vector<Bytes> messages;
        std::vector<bool> with_descriptor;
        bool fills_up;
    };
    const Bytes big(60000, 9);
    const Case cases[] = {
        {"one", {{1}}, {false}, false},
        {"two, the second with a descriptor", {{1}, {2, 3}}, {false, true}, false},
        {"more than a batch", std::vector<Bytes>(detail::max_batch + 3, Bytes{4}),
         std::vector<bool>(detail::max_batch + 3, false), false},
        {"more than the socket holds", std::vector<Bytes>(40, big), std::vector<bool>(40, false), true},
    };
    for (const auto& c : cases) {
        Wires wires;
        ASSERT_NO_FATAL_FAILURE(open_wires(wires)) << c.what;
        auto& [sender, receiver, pipe_read, pipe_write] = wires;
        const int fds[] = {pipe_read.get()};
        std::vector<detail::Outgoing> outgoing;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            outgoing.push_back({c.messages[i], c.with_descriptor[i] ? std::span<const int>(fds) : std::span<const int>()});
        }
        const auto sent = detail::send_datagrams(sender.get(), outgoing);
        EXPECT_EQ(sent.io, c.fills_up ? detail::Io::WouldBlock : detail::Io::Done) << c.what;
        if (c.fills_up) {
            EXPECT_GT(sent.count, 0u) << c.what;
            EXPECT_LT(sent.count, c.messages.size()) << c.what;
        } else {
            EXPECT_EQ(sent.count, c.messages.size()) << c.what;
        }
        for (std::size_t i = 0; i < sent.count; ++i) {
            detail::Received got;
            ASSERT_EQ(detail::receive_datagram(receiver.get(), got, detail::Wait::No), detail::Io::Done) << c.what << i;
            EXPECT_EQ(got.bytes, c.messages[i]) << c.what << ", message " << i;
            EXPECT_EQ(got.fds.size(), c.with_descriptor[i] ? 1u : 0u) << c.what << ", message " << i;
        }
        detail::Received more;
        EXPECT_EQ(detail::receive_datagram(receiver.get(), more, detail::Wait::No), detail::Io::WouldBlock) << c.what;
    }
}

TEST(Listener, SendsNeverBlockTheHelperNorRaiseSigpipe) {
    Door door;
    ASSERT_TRUE(door.listener);
    auto connection = door.connect();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->request(message({1}), soon(50)));  // a reply nobody reads
    auto event = door.listener->next(soon());
    ASSERT_TRUE(event && std::holds_alternative<Request>(*event));
    auto& responder = std::get<Request>(*event).responder;
    // Replies pile up in a peer that doesn't read; the helper's send gives up instead of waiting.
    auto big = message(Bytes(60000, 1));
    int sent = 0;
    while (responder.send(big) && sent < 10000) ++sent;
    EXPECT_LT(sent, 10000);
    // Once the peer has gone, sending fails quietly: SIGPIPE would end this test.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    { auto dropped = std::move(connection); }
    EXPECT_FALSE(responder.send(message({1})));
    std::signal(SIGPIPE, old);
}

// Out of descriptors, a waiting connection can't be accepted and keeps the socket
// readable; the listener must wait for descriptors instead of spinning on it.
TEST(Listener, OutOfDescriptorsItWaitsInsteadOfSpinning) {
    testing::TempFolder folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TESSALINE_SOCKET_DIR", folder.path().c_str(), 1);
        auto listener = Listener::listen("svc", Domain::User, "exe=" + testing::own_executable());
        if (!listener) _exit(2);
        const int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = folder.path() + "/svc";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // The lowest free descriptor becomes the limit, so the listener's accept fails.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
        if (client < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(4);
        ::usleep(600000);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        auto micros = [](const rusage& u) {
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
        };
        // A spinning listener burns the whole 600 ms; a waiting one a few milliseconds.
        _exit(micros(after) - micros(before) < 200000 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Connection, NoHelperIsBrokenAndSystemHelperMustBeRoot) {
    testing::TempFolder folder;
    EXPECT_EQ(Connection::open(folder.path() + "/none", Domain::User, soon()).error(), Fault::Broken);
    ScriptedHelper helper(answer_one);
    auto system = Connection::open(helper.socket(), Domain::System, soon());
    if (::geteuid() == 0) {
        EXPECT_TRUE(system);
    } else {
        ASSERT_FALSE(system);
        EXPECT_EQ(system.error(), Fault::Broken);
    }
}

// Run as root, the test above sees only a root helper. A listener of another user, made by
// a child that gives up root before it listens (the credentials that a client sees are the
// listener's), is refused for the system domain, though the user domain would wait for it.
TEST(Connection, SystemHelperOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "without root the test above covers this";
    testing::TempFolder folder;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder.path() + "/svc").c_str());
    int ready[2], stay[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stay, O_CLOEXEC), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(stay[1]);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(3);
        if (::listen(fd, 4) != 0 || ::write(ready[1], "x", 1) != 1) _exit(4);
        char c;
        [[maybe_unused]] auto ended = ::read(stay[0], &c, 1);  // until the test closes its end
        _exit(0);
    }
    ::close(ready[1]);
    ::close(stay[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto system = Connection::open(address.sun_path, Domain::System, soon());
    auto user = Connection::open(address.sun_path, Domain::User, soon(100));  // no hello ever comes
    ::close(stay[1]);
    ::close(ready[0]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error(), Fault::Broken);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), Fault::NoAnswer);
}

TEST(Connection, SilentHelperIsNoAnswerAndAGoneOneIsBroken) {
    ScriptedHelper helper;  // answers nothing
    auto connection = Connection::open(helper.socket(), Domain::User, soon());
    ASSERT_TRUE(connection);
    auto reply = connection->request(message({1}), soon(100));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Fault::NoAnswer);
    helper.stop();
    reply = connection->request(message({1}), soon());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Fault::Broken);
}

// A reply is waited for only until its own deadline, whatever the wait before it was.
TEST(Connection, EachReplyIsWaitedForUntilItsOwnDeadline) {
    ScriptedHelper helper([](const Bytes& request) {
        return Answer{std::chrono::milliseconds(request == Bytes{2} ? 1000 : 0), testing::reply_of(request)};
    });
    auto connection = Connection::open(helper.socket(), Domain::User, soon());
    ASSERT_TRUE(connection);
    auto reply = connection->request(message({1}), soon(10'000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(bytes(*reply), Bytes{1});
    reply = connection->request(message({2}), soon(100));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Fault::NoAnswer);
    // The late reply is the next datagram, for a wait long enough.
    reply = connection->receive(soon());
    ASSERT_TRUE(reply);
    EXPECT_EQ(bytes(*reply), Bytes{2});
}

TEST(Connection, ReplyCarriesTheRingToTheApp) {
    auto memory = Memory::make(1024);
    ASSERT_TRUE(memory);
    ScriptedHelper helper([&](const Bytes&) {
        auto reply = testing::reply_of({1});
        reply.set(std::string(ring_key), Dictionary::Shared{(*memory)->descriptor()});
        reply.set(std::string(size_key), std::uint64_t{1024});
        return Answer{{}, reply};
    });
    auto connection = Connection::open(helper.socket(), Domain::User, soon());
    ASSERT_TRUE(connection);
    auto reply = connection->request(message({2}), soon());
    ASSERT_TRUE(reply);
    auto ring = take_ring(*reply);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->capacity(), 1024u);
    (*memory)->address()[256] = 0x33;
    EXPECT_EQ(ring->address()[256], 0x33);
    // The app's copy of the descriptor can't resize the helper's memory.
    const auto* shared = reply->shared(ring_key);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(::ftruncate(shared->fd->get(), 0), 0);
    EXPECT_NE(::ftruncate(shared->fd->get(), 4096), 0);
}

// ---- Socket activation ----

TEST(Activation, TakesTheSocketSystemdPassed) {
    testing::TempFolder folder;
    std::string path = folder.path() + "/activated";
    int listening = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    // In a child, as systemd starts the helper: the socket at descriptor 3 and LISTEN_PID its own.
    pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(listening, 3) != 3) _exit(10);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        ::setenv("LISTEN_FDS", "1", 1);
        auto taken = activated_socket();
        if (!taken || taken->get() != 3) _exit(11);
        if (std::getenv("LISTEN_PID") != nullptr || std::getenv("LISTEN_FDS") != nullptr) _exit(12);
        if ((::fcntl(3, F_GETFD) & FD_CLOEXEC) == 0) _exit(13);
        // Not for another process: ignored, and not taken again.
        ::setenv("LISTEN_PID", std::to_string(::getpid() + 1).c_str(), 1);
        ::setenv("LISTEN_FDS", "1", 1);
        if (activated_socket()) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(listening);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(activated_socket());  // nothing passed to this process
}

// ---- Peer check with separate programs ----

// Runs a program with its stdout on a pipe and stdin on another that ends when the
// Spawned is dropped.
struct Spawned {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    int error = 0;

    Spawned(std::vector<std::string> args) {
        int out_pipe[2], in_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_pipe[1]);
        ::close(in_pipe[0]);
        out = out_pipe[0];
        in = in_pipe[1];
    }
    // Made by clone3, with the pid `wanted` when it isn't 0 (which needs CAP_SYS_ADMIN); the
    // child runs `before` (system calls only) and then executes the program. On failure
    // `pid` is -1 and `error` the system's error number.
    Spawned(std::vector<std::string> args, pid_t wanted, const std::function<void()>& before) {
        int out_pipe[2], in_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        clone_args how{};
        how.exit_signal = SIGCHLD;
        if (wanted != 0) {
            how.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
            how.set_tid_size = 1;
        }
        long made = ::syscall(SYS_clone3, &how, sizeof how);
        if (made == 0) {
            before();
            ::dup2(out_pipe[1], 1);
            ::dup2(in_pipe[0], 0);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        error = made < 0 ? errno : 0;
        pid = made < 0 ? -1 : static_cast<pid_t>(made);
        ::close(out_pipe[1]);
        ::close(in_pipe[0]);
        out = out_pipe[0];
        in = in_pipe[1];
    }
    ~Spawned() { end(); }
    // Closes the program's input and waits until it has ended and is reaped.
    void end() {
        if (in >= 0) ::close(std::exchange(in, -1));
        if (pid > 0) ::waitpid(std::exchange(pid, -1), nullptr, 0);
        if (out >= 0) ::close(std::exchange(out, -1));
    }
    std::string line() {
        std::string text;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') text.push_back(c);
        return text;
    }
};

// A listening socket bound before anything accepts on it, so that a peer can connect,
// queue and execute before the helper looks at it.
Fd prebound(const std::string& path) {
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 4) != 0) {
        return Fd();
    }
    return fd;
}

// Each peer check runs with both ways of reading a peer's code: asked of the kernel (which,
// where it can't answer, reads the text too) and from the maps text alone.
class PeerCheck : public ::testing::TestWithParam<detail::MapsReading> {
protected:
    void SetUp() override { before_ = detail::read_maps_by(GetParam()); }
    void TearDown() override { detail::read_maps_by(before_); }

private:
    detail::MapsReading before_ = detail::MapsReading::Query;
};

INSTANTIATE_TEST_SUITE_P(Maps, PeerCheck, ::testing::Values(detail::MapsReading::Query, detail::MapsReading::Text),
                         [](const auto& info) -> std::string {
                             switch (info.param) {
                             case detail::MapsReading::Query: return "Query";
                             case detail::MapsReading::Text: return "Text";
                             }
                             return {};
                         });

TEST_P(PeerCheck, OnlyTheRequiredExecutableGetsIn) {
    ScriptedHelper helper(answer_one,
                          std::string("exe=") + TEST_PEER);
    {
        Spawned genuine({TEST_PEER, "request", helper.socket()});
        EXPECT_EQ(genuine.line(), "reply");
    }
    {
        Spawned impostor({TEST_IMPOSTOR, "request", helper.socket()});
        EXPECT_EQ(impostor.line(), "broken");
    }
    EXPECT_EQ(helper.requests().size(), 1u);
    EXPECT_EQ(helper.peers().size(), 1u);
}

// A folder of the test's own beside the test's programs in the build folder, which, unlike
// /tmp, may be a protected place; removed with everything in it.
struct BuildFolder {
    BuildFolder() {
        std::string pattern = std::filesystem::path(TEST_PEER).parent_path().string() + "/place-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~BuildFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// With "protected" the executable and every folder above it must be closed to others.
TEST_P(PeerCheck, AProtectedRequirementWantsTheExecutableInAProtectedPlace) {
    struct Case {
        const char* what;
        mode_t folder_mode, file_mode;
        uid_t folder_owner;
        const char* outcome;
    };
    const Case cases[] = {
        {"closed to others", 0755, 0755, ::geteuid(), "reply"},
        {"a file its group may change", 0755, 0775, ::geteuid(), "broken"},
        {"a folder anyone may change", 0777, 0755, ::geteuid(), "broken"},
        {"a folder of another user", 0755, 0755, 65534, "broken"},
    };
    for (const auto& c : cases) {
        if (c.folder_owner != ::geteuid() && ::geteuid() != 0) continue;  // only root gives folders away
        BuildFolder place;
        const std::string app = place.path + "/tessaline";
        std::filesystem::copy_file(TEST_PEER, app);
        ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(place.path.c_str(), 0755), 0);
        if (!detail::in_protected_place(app, ::geteuid())) GTEST_SKIP() << "the build folder isn't a protected place here";
        ASSERT_EQ(::chmod(app.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod(place.path.c_str(), c.folder_mode), 0);
        ASSERT_EQ(::chown(place.path.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
        ScriptedHelper helper(answer_one,
                              "exe=" + app + " protected");
        Spawned peer({app, "request", helper.socket()});
        EXPECT_EQ(peer.line(), c.outcome) << c.what;
    }
}

TEST_P(PeerCheck, WrongUserIsRefused) {
    ScriptedHelper helper(answer_one,
                          std::string("exe=") + TEST_PEER + " uid=" + std::to_string(::getuid() + 1));
    Spawned genuine({TEST_PEER, "request", helper.socket()});
    EXPECT_EQ(genuine.line(), "broken");
    EXPECT_TRUE(helper.requests().empty());
}

bool some_gone(const ScriptedHelper& helper) { return !helper.gone().empty(); }

// A peer that passed and then executes another program with its connection and token:
// its next message is refused, and it is dropped.
TEST_P(PeerCheck, ExecutingAnotherProgramAfterTheHelloDoesNotPass) {
    testing::TempFolder folder;
    std::string path = folder.path() + "/svc";
    Fd socket = prebound(path);
    ASSERT_TRUE(socket);
    ScriptedHelper helper(std::move(socket), std::string("exe=") + TEST_PEER, answer_one);
    ASSERT_TRUE(helper.listening());
    Spawned peer({TEST_PEER, "handoff", path, TEST_IMPOSTOR});
    EXPECT_EQ(peer.line(), "replied");
    EXPECT_EQ(peer.line(), "ready");  // the impostor has sent with the token
    EXPECT_TRUE(helper.wait(some_gone));
    EXPECT_EQ(helper.requests().size(), 1u);
}

// Code that isn't the app's: a library preloaded from a place others may change, or code
// in anonymous memory, keeps a peer out; a library preloaded from a protected place, as
// the system's own are, does not.
TEST_P(PeerCheck, CodeFromOutsideAProtectedPlaceKeepsAPeerOut) {
    ScriptedHelper helper(answer_one,
                          std::string("exe=") + TEST_PEER);
    testing::TempFolder open_place;  // under /tmp, which anyone may write to
    const std::string system_library = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    const std::string copied = open_place.path() + "/libz.so.1";
    std::filesystem::copy_file(system_library, copied);
    struct Case {
        const char* what;
        std::string preload;
        const char* mode;
        const char* outcome;
    };
    const Case cases[] = {
        {"nothing preloaded", "", "request", "reply"},
        {"a system library preloaded", system_library, "request", "reply"},
        {"a library preloaded from /tmp", copied, "request", "broken"},
        {"code in anonymous memory", "", "anonymous-code", "broken"},
    };
    // The sanitizers' runtime needn't come first for this test's programs.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    for (const auto& c : cases) {
        if (!c.preload.empty()) ::setenv("LD_PRELOAD", c.preload.c_str(), 1);
        Spawned peer({TEST_PEER, c.mode, helper.socket()});
        ::unsetenv("LD_PRELOAD");
        EXPECT_EQ(peer.line(), c.outcome) << c.what;
    }
    ::unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(helper.requests().size(), 2u);
}

// The rules on code, checked on this test's own process, which maps a page of a file as
// code before the first check or between it and the next full one: a file passes from a
// protected place if the path the kernel shows for it still names it when it is first
// seen, and once passed even after it was deleted or replaced; a file from a place others
// may change, or code in anonymous memory, never does.
TEST_P(PeerCheck, CodeIsJudgedWhenFirstSeenAndKnownCodePassesAgain) {
    // Decoy: a protected file at the name the kernel shows for a deleted one.
    enum class Step { Map, MapAnonymous, Delete, Replace, Decoy };
    enum class Outcome { Passes, RefusedForTheFile, RefusedForTheDeletedFile, RefusedForAnonymousMemory };
    struct Case {
        const char* what;
        bool in_protected_place;
        std::vector<Step> before, between;  // what the process does before each check
        Outcome first, second;              // the second check only follows a first that passed
    };
    using enum Step;
    using enum Outcome;
    const Case cases[] = {
        {"a protected file", true, {Map}, {}, Passes, Passes},
        {"a file from /tmp", false, {Map}, {}, RefusedForTheFile, Passes},
        {"a file from /tmp mapped since", false, {}, {Map}, Passes, RefusedForTheFile},
        {"anonymous code mapped since", true, {}, {MapAnonymous}, Passes, RefusedForAnonymousMemory},
        {"a protected file deleted before it was seen", true, {Map, Delete}, {}, RefusedForTheDeletedFile, Passes},
        {"a protected file mapped since and deleted", true, {}, {Map, Delete}, Passes, RefusedForTheDeletedFile},
        {"a protected file deleted once passed", true, {Map}, {Delete}, Passes, Passes},
        {"a protected file replaced before it was seen", true, {Map, Replace}, {}, RefusedForTheDeletedFile, Passes},
        {"a deleted file whose shown path names another file", true, {Map, Delete, Decoy}, {},
         RefusedForTheDeletedFile, Passes},
        {"a protected file replaced by an update once passed", true, {Map}, {Replace}, Passes, Passes},
    };
    struct stat own_namespace{};
    ASSERT_EQ(::stat("/proc/self/ns/pid", &own_namespace), 0);
    detail::Rules rules;
    rules.requirement.executable = testing::own_executable();
    rules.pid_namespace = {own_namespace.st_dev, own_namespace.st_ino};
    rules.owner = ::geteuid();
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    ASSERT_TRUE(pidfd);
    for (const auto& c : cases) {
        BuildFolder protected_place;
        testing::TempFolder open_place;
        const std::string path = (c.in_protected_place ? protected_place.path : open_place.path()) + "/code.so";
        ASSERT_TRUE(write_page(path));
        if (c.in_protected_place && !detail::in_protected_place(path, ::geteuid())) {
            GTEST_SKIP() << "the build folder isn't a protected place here";
        }
        std::vector<std::unique_ptr<MappedCode>> mapped;
        auto run = [&](const std::vector<Step>& steps) {
            for (Step step : steps) {
                switch (step) {
                case Map: mapped.push_back(std::make_unique<MappedCode>(path)); break;
                case MapAnonymous: mapped.push_back(std::make_unique<MappedCode>()); break;
                case Delete: ASSERT_EQ(::unlink(path.c_str()), 0); break;
                case Replace:
                    ASSERT_TRUE(write_page(path + ".new"));
                    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
                    break;
                case Decoy: ASSERT_TRUE(write_page(path + " (deleted)")); break;
                }
                ASSERT_TRUE(mapped.empty() || mapped.back()->mapped());
            }
        };
        auto expect = [&](const std::optional<detail::Refused>& refused, Outcome outcome, const char* check) {
            std::optional<std::string> detail;
            switch (outcome) {
            case Passes: break;
            case RefusedForTheFile: detail = path; break;
            case RefusedForTheDeletedFile: detail = path + " (deleted)"; break;
            case RefusedForAnonymousMemory: detail = "anonymous memory"; break;
            }
            ASSERT_EQ(refused.has_value(), detail.has_value()) << c.what << ", " << check;
            if (!refused) return;
            EXPECT_EQ(refused->rule, Rule::Code) << c.what << ", " << check;
            EXPECT_EQ(refused->detail, *detail) << c.what << ", " << check;
        };
        run(c.before);
        auto checked = detail::check(rules, ::getpid(), ::geteuid(), {}, pidfd);
        expect(checked ? std::nullopt : std::optional(checked.error()), c.first, "first check");
        if (!checked) continue;
        run(c.between);
        expect(detail::recheck(rules, *checked, {}, checked->checked + std::chrono::seconds(1)), c.second,
               "next full check");
    }
}

// A peer that a debugger traces is kept out, when it connects and when a tracer attaches
// after its hello.
TEST_P(PeerCheck, ATracedPeerIsKeptOut) {
    ScriptedHelper helper(answer_one,
                          std::string("exe=") + TEST_PEER);
    for (bool before_connecting : {true, false}) {
        Spawned peer({TEST_PEER, "steps", helper.socket()});
        auto step = [&] { ASSERT_EQ(::write(peer.in, "\n", 1), 1); };
        if (before_connecting) {
            ASSERT_EQ(::ptrace(PTRACE_SEIZE, peer.pid, nullptr, nullptr), 0) << std::strerror(errno);
        }
        step();
        if (before_connecting) {
            EXPECT_EQ(peer.line(), "broken");
        } else {
            ASSERT_EQ(peer.line(), "connected");
            ASSERT_EQ(::ptrace(PTRACE_SEIZE, peer.pid, nullptr, nullptr), 0) << std::strerror(errno);
            step();
            EXPECT_EQ(peer.line(), "broken");
        }
    }
    EXPECT_TRUE(helper.requests().empty());
}

// The impostor queues a request (or leaves a child to send one) and then becomes the
// required executable before the helper looks: its pid passes the executable check, but
// what it sent before, or what its child sends, never reaches the helper.
TEST_P(PeerCheck, ConnectingThenExecutingTheRequiredOneDoesNotPass) {
    for (const char* mode : {"early", "fork"}) {
        testing::TempFolder folder;
        std::string path = folder.path() + "/svc";
        Fd socket = prebound(path);
        ASSERT_TRUE(socket);
        Spawned impostor({TEST_IMPOSTOR, mode, path, TEST_PEER});
        ASSERT_EQ(impostor.line(), "ready") << mode;  // now running the required executable
        ScriptedHelper helper(std::move(socket), std::string("exe=") + TEST_PEER, answer_one);
        ASSERT_TRUE(helper.listening());
        EXPECT_TRUE(helper.wait(some_gone)) << mode;
        EXPECT_EQ(helper.requests().size(), 0u) << mode;
    }
}

// A peer that passed leaves its connection to another process and ends; a process that
// then takes over its pid and runs the required executable (it may have sent before it
// executed it) still doesn't pass: the connection belongs to the process that was checked.
TEST_P(PeerCheck, AProcessThatTakesOverAPassedPeersPidDoesNotPass) {
    if (::geteuid() != 0) GTEST_SKIP() << "choosing a child's pid needs root";
    testing::TempFolder folder;
    std::string path = folder.path() + "/svc";
    Fd socket = prebound(path);
    ASSERT_TRUE(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    constexpr int kept = 10;  // where each child has the connection
    Spawned first({TEST_PEER, "hold"}, 0, [&] {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        ::dup2(fd, kept);
    });
    ASSERT_GT(first.pid, 0);
    ASSERT_EQ(first.line(), "ready");  // connected, and running the required executable
    ScriptedHelper helper(std::move(socket), std::string("exe=") + TEST_PEER, answer_one);
    ASSERT_TRUE(helper.listening());

    // The connection as a process that it passed the descriptor to holds it, with the hello.
    Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, first.pid, 0)));
    Fd connection(static_cast<int>(::syscall(SYS_pidfd_getfd, handle.get(), kept, 0)));
    ASSERT_TRUE(connection);
    pollfd ready{connection.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    std::uint8_t hello[64];
    ASSERT_EQ(::recv(connection.get(), hello, sizeof hello, 0), 20);
    std::string token;
    for (int i = 4; i < 20; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", hello[i]);
        token += hex;
    }

    const pid_t passed = first.pid;
    first.end();
    Spawned second({TEST_PEER, "send", std::to_string(kept), token}, passed,
                   [&] { ::dup2(connection.get(), kept); });
    if (second.pid < 0 && second.error == EPERM) GTEST_SKIP() << "choosing a child's pid is not allowed here";
    ASSERT_EQ(second.pid, passed) << std::strerror(second.error);
    ASSERT_EQ(second.line(), "ready");  // it has sent, and runs the required executable
    EXPECT_TRUE(helper.wait(some_gone));
    EXPECT_EQ(helper.requests().size(), 0u);
}

}  // namespace
}  // namespace helper_link::socket
