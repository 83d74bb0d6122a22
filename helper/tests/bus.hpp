/*
 * Starts the bus and the mock as child processes in the constructor, waits until they answer, and
 * ends them in the destructor. The tests steer the mock through client_, a connection of their
 * own, while the code under test finds the bus through the environment variable. A test should
 * check ready() first, since a failed start is reported only there. The methods that ask over the
 * bus return false or nullopt when there is no client or the call fails.
 */
#pragma once
// A private system bus for the power and listener tests: a dbus-daemon of the test's own on a socket in
// a temporary folder, with python3-dbusmock's logind template on it when asked. The test
// process's DBUS_SYSTEM_BUS_ADDRESS points at it while it lives.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include "fixtures.hpp"

extern char** environ;

namespace helper::testing {

// The environment variable belongs to the whole process, so two of these must not live at once:
// the later one would redirect the bus, and the first to go would unset the variable for both. It
// can't be copied or moved, which leaves each child process with one owner.
class PrivateBus {
public:
    // With Nothing the bus works but nobody owns logind's name, so a test can see how its code
    // copes when logind is missing.
    enum class With { Logind, Nothing };

    explicit PrivateBus(With with = With::Logind) {
        address_ = "unix:path=" + folder_.path() + "/system_bus_socket";
        const std::string config = folder_.path() + "/bus.conf";
        // The policy lets any user own any name, which the mock needs to take logind's name
        // without being root. The stream is a temporary, closed at the end of this statement, so
        // the file is complete before the daemon reads it.
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" << address_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        // --nofork keeps the daemon in the spawned process, so daemon_ is the pid that the
        // destructor has to end.
        daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--nosyslog", "--config-file=" + config});
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        // The daemon needs a moment before it listens, so connecting is tried until it succeeds.
        // The connection that succeeds stays as client_.
        ready_ = wait_until([&] { return (client_ = connect()) != nullptr; });
        if (ready_ && with == With::Logind) {
            // Started after the variable is set, because the mock inherits the environment and
            // finds this bus through it.
            mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"});
            ready_ = wait_until([&] { return logind_there(); });
        }
    }
    ~PrivateBus() {
        client_.reset();
        // The mock goes before the daemon it is connected to. waitpid then collects each child, so
        // none is left as a zombie and the daemon has ended before folder_ is destroyed.
        for (pid_t pid : {mock_, daemon_}) {
            // A child that was never started has pid -1, and kill with -1 would signal every
            // process the user may signal.
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    bool ready() const { return ready_; }

    // The inhibitors logind holds: what, who, why and mode of each.
    using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;
    // nullopt means logind couldn't be asked; an empty list means it holds none.
    std::optional<std::vector<Inhibitor>> inhibitors() {
        if (!client_) return std::nullopt;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(client_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "") < 0) {
            return std::nullopt;
        }
        std::vector<Inhibitor> found;
        if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") >= 0) {
            const char *what, *who, *why, *mode;
            std::uint32_t uid, pid;
            while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
                // The four pointers lead into reply, so the tuple copies the text before reply is
                // released below.
                found.emplace_back(what, who, why, mode);
            }
        }
        sd_bus_message_unref(reply);
        return found;
    }

    // Waits until logind holds `count` inhibitors.
    bool wait_for_inhibitors(std::size_t count, std::chrono::seconds within = std::chrono::seconds(20)) {
        return wait_until(
            [&] {
                auto now = inhibitors();
                // The count must match exactly, so 0 waits for a release. A failed question counts
                // as not yet, never as 0.
                return now && now->size() == count;
            },
            within);
    }

    // logind announces sleep (true) or the wake (false), through the mock's EmitSignal.
    bool prepare_for_sleep(bool sleeping) {
        // The arguments after the signal's name are its signature and an array of variants: one
        // element, of type "b". sd-bus takes a boolean as an int, hence the cast.
        return client_ && sd_bus_call_method(client_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.DBus.Mock", "EmitSignal", nullptr, nullptr, "sssav",
                                             "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b",
                                             static_cast<int>(sleeping)) >= 0;
    }

    // Gives the mock logind its InhibitDelayMaxUSec, how long it lets a delay inhibitor
    // hold sleep.
    bool set_inhibit_delay_max(std::chrono::microseconds longest) {
        // "t" reads 64 unsigned bits from the variable arguments, so the cast must stay. Two
        // seconds go out as 2000000.
        return client_ && sd_bus_call_method(client_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.DBus.Mock", "AddProperty", nullptr, nullptr, "ssv",
                                             "org.freedesktop.login1.Manager", "InhibitDelayMaxUSec", "t",
                                             static_cast<std::uint64_t>(longest.count())) >= 0;
    }

    // A session of the user `uid` on `seat`, which becomes the seat's active session.
    bool add_session(const std::string& id, const std::string& seat, std::uint32_t uid, const std::string& name,
                     bool active) {
        return client_ && sd_bus_call_method(client_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.DBus.Mock", "AddSession", nullptr, nullptr, "ssusb",
                                             id.c_str(), seat.c_str(), uid, name.c_str(), static_cast<int>(active)) >= 0;
    }

    // The session `id` becomes active or not.
    bool set_session_active(const std::string& id, bool active) {
        // The id becomes part of an object path, so it may hold only letters, digits and
        // underscores: "c1" gives /org/freedesktop/login1/session/c1.
        const std::string path = "/org/freedesktop/login1/session/" + id;
        // The call goes to the session's own object. "a{sv}" is given as its number of entries, 1,
        // then the key, the variant's type and the value.
        return client_ && sd_bus_call_method(client_.get(), "org.freedesktop.login1", path.c_str(),
                                             "org.freedesktop.DBus.Mock", "UpdateProperties", nullptr, nullptr,
                                             "sa{sv}", "org.freedesktop.login1.Session", 1, "Active", "b",
                                             static_cast<int>(active)) >= 0;
    }

    // The same signal, sent by the test's own connection instead of logind. Messages of one
    // connection keep their order, so it arrives before anything the test asks for later.
    bool impostor_prepare_for_sleep(bool sleeping) {
        return client_ && sd_bus_emit_signal(client_.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep", "b", static_cast<int>(sleeping)) >= 0;
    }

private:
    struct Unref {
        void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };
    using Bus = std::unique_ptr<sd_bus, Unref>;

    Bus connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        // Owned before it is set up, so the early return below releases it too.
        Bus owned(bus);
        // Uses address_ directly, not the environment. Being a bus client makes sd-bus greet the
        // daemon and get a name, without which the daemon would route no messages.
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            return nullptr;
        }
        return owned;
    }

    bool logind_there() const {
        auto bus = connect();
        if (!bus) return false;
        sd_bus_message* reply = nullptr;
        int has = 0;
        // Asks the bus itself who owns the name, so the question can be answered before the mock
        // is up.
        if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", "org.freedesktop.login1") < 0) {
            return false;
        }
        sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        return has != 0;
    }

    template <class Ready>
    static bool wait_until(Ready ready, std::chrono::seconds within = std::chrono::seconds(20)) {
        const auto until = deadline(within);
        // Tries at least once, then about every 20 ms, and looks at the deadline only after a
        // failed try.
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // args is a copy, so its strings can lend posix_spawn the writable pointers it wants. No PATH
    // search is made: args[0] must be a full path. A failure gives -1, which the destructor skips.
    static pid_t spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return pid;
    }

    // Declared first, so it is destroyed last, after the members that rely on its path.
    TempFolder folder_;
    std::string address_;
    Bus client_;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    bool ready_ = false;
};

}  // namespace helper::testing
