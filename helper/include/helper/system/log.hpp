#pragma once
// The helper's lines in the system log: syslog(3) at notice level, each prefixed with
// "Tessaline: ". Any thread may log.

#include <functional>
#include <string_view>

namespace helper::system {

// Names the program in the system log, and echoes each line on standard error too,
// unless that is the journal already (as under systemd): so a helper started by hand
// shows what it does. Called once, before anything is logged.
void open_log();

// Logs one line. A text holding a NUL byte is not logged.
void log(std::string_view text);

// Where the lines go: the whole line, prefix included. The system log unless replaced.
using LogSink = std::function<void(std::string_view line)>;

// Sends the lines to `sink` from now on (an empty sink: the system log again) and returns
// the previous sink. For tests, which read what the helper logs.
LogSink replace_log_sink(LogSink sink);

}  // namespace helper::system
