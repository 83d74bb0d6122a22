/*
 * Sends the helper's messages to a replaceable sink or, when none is set, to the system log and
 * perhaps standard error. open_log decides about standard error, log writes, and one mutex guards
 * both settings.
 */
#include "helper/system/log.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace helper::system {

namespace {

constexpr std::string_view prefix = "Tessaline: ";

std::mutex sink_mutex;
LogSink sink;  // empty: the system log
bool echo = false;  // also to standard error

// systemd names the journal stream it connected as "device:inode" in JOURNAL_STREAM.
bool standard_error_is_journal() {
    const char* named = std::getenv("JOURNAL_STREAM");
    struct stat st{};
    if (named == nullptr || ::fstat(STDERR_FILENO, &st) != 0) return false;
    const char* end = named + std::strlen(named);
    unsigned long long device = 0, inode = 0;
    auto [colon, e1] = std::from_chars(named, end, device);
    // colon is compared with end before it is read: "8" alone parses but stops at end.
    if (e1 != std::errc{} || colon == end || *colon != ':') return false;
    auto [stop, e2] = std::from_chars(colon + 1, end, inode);
    // The whole text must parse: "8:123" can match device 8, inode 123, while "8:123x" stops early
    // and is refused.
    return e2 == std::errc{} && stop == end && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

void open_log() {
    ::openlog("tessaline-helper", LOG_PID, LOG_DAEMON);
    std::lock_guard lock(sink_mutex);
    // A standard error that already is the journal would show each line twice.
    echo = !standard_error_is_journal();
}

void log(std::string_view text) {
    // Text with a NUL is dropped whole, since "%s" would cut it there.
    if (text.find('\0') != std::string_view::npos) return;
    std::string line(prefix);
    line += text;
    std::lock_guard lock(sink_mutex);
    // The sink runs under sink_mutex, which isn't recursive, so it must not call log or
    // replace_log_sink.
    if (sink) {
        sink(line);
        return;
    }
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    if (echo) {
        line += '\n';
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
}

// Returns the former sink so that a caller can put it back; an empty one restores the system log.
LogSink replace_log_sink(LogSink replacement) {
    std::lock_guard lock(sink_mutex);
    return std::exchange(sink, std::move(replacement));
}

}  // namespace helper::system
