#include "helper/system/log.hpp"

#include <mutex>
#include <string>
#include <utility>

#include <syslog.h>

namespace helper::system {

namespace {

constexpr std::string_view prefix = "Tessaline: ";

std::mutex sink_mutex;
LogSink sink;  // empty: the system log

}  // namespace

void log(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return;
    std::string line(prefix);
    line += text;
    std::lock_guard lock(sink_mutex);
    if (sink) {
        sink(line);
    } else {
        ::syslog(LOG_NOTICE, "%s", line.c_str());
    }
}

LogSink replace_log_sink(LogSink replacement) {
    std::lock_guard lock(sink_mutex);
    return std::exchange(sink, std::move(replacement));
}

}  // namespace helper::system
