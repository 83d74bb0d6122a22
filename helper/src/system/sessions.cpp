/*
 * Tells whether a user has an active session at this computer, by asking logind over the system
 * bus. local_sessions hands out the object; its active_local answers from a cached list of users,
 * which ask rebuilds by going from the seats to each seat's active session and on to that
 * session's user. A failed step leaves users out, so doubt means no.
 */
#include "helper/system/sessions.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "logind.hpp"

namespace helper::system {

namespace {

using namespace std::chrono_literals;

constexpr const char* seat_interface = "org.freedesktop.login1.Seat";
constexpr const char* session_interface = "org.freedesktop.login1.Session";

using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class LocalSessions final : public helper_link::socket::Sessions {
public:
    bool active_local(uid_t uid) override {
        // Held through the bus calls too: the connection, the list and its time are shared, so
        // callers on several threads take turns.
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // With a list asked for at 10.0 s, a call at 10.9 s reuses it and one at 11.0 s asks
        // again. A change of session can thus go unseen for up to a second, and so can an empty
        // list after a failure.
        if (!asked_ || now - *asked_ >= 1s) {
            users_ = ask();
            asked_ = now;
        }
        return std::find(users_.begin(), users_.end(), uid) != users_.end();
    }

private:
    // The users of the seats' active local sessions; none when logind can't be asked.
    std::vector<uid_t> ask() {
        if (!bus_) {
            sd_bus* bus = nullptr;
            if (sd_bus_open_system(&bus) < 0) return {};
            bus_.reset(bus);
            // In microseconds: half a second for each call, because callers wait on mutex_
            // meanwhile.
            sd_bus_set_method_call_timeout(bus, 500'000);
        }
        std::vector<uid_t> users;
        sd_bus_message* raw = nullptr;
        if (sd_bus_call_method(bus_.get(), logind, logind_path, logind_manager, "ListSeats", nullptr, &raw, "") < 0) {
            bus_.reset();  // a bus that went away is opened again next time
            return {};
        }
        Message seats(raw);
        std::vector<std::string> seat_paths;
        if (sd_bus_message_enter_container(seats.get(), SD_BUS_TYPE_ARRAY, "(so)") >= 0) {
            const char *id = nullptr, *path = nullptr;
            while (sd_bus_message_read(seats.get(), "(so)", &id, &path) > 0) seat_paths.emplace_back(path);
        }
        for (const auto& seat : seat_paths) {
            // A seat with no active session, or one that can't be read, is skipped without losing
            // the others.
            if (auto session = active_session(seat)) {
                if (auto user = local_user(*session)) users.push_back(*user);
            }
        }
        return users;
    }

    std::optional<std::string> active_session(const std::string& seat) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_get_property(bus_.get(), logind, seat.c_str(), seat_interface, "ActiveSession", nullptr, &raw,
                                "(so)") < 0) {
            return std::nullopt;
        }
        Message reply(raw);
        const char *id = nullptr, *path = nullptr;
        // logind gives the path "/" when the seat has no active session. path is looked at only
        // after a successful read, as it is null before.
        if (sd_bus_message_read(reply.get(), "(so)", &id, &path) <= 0 || std::string_view(path) == "/") {
            return std::nullopt;
        }
        // path points into reply, so it is copied into the returned string before reply is
        // released.
        return path;
    }

    // The session's user, when the session is active and not a remote one.
    std::optional<uid_t> local_user(const std::string& session) {
        // sd-bus stores a D-Bus boolean as an int, so these can't be bool. The starting values are
        // the ones that refuse.
        int active = 0, remote = 1;
        if (sd_bus_get_property_trivial(bus_.get(), logind, session.c_str(), session_interface, "Active", nullptr, 'b',
                                        &active) < 0 ||
            sd_bus_get_property_trivial(bus_.get(), logind, session.c_str(), session_interface, "Remote", nullptr, 'b',
                                        &remote) < 0 ||
            !active || remote) {
            return std::nullopt;
        }
        sd_bus_message* raw = nullptr;
        if (sd_bus_get_property(bus_.get(), logind, session.c_str(), session_interface, "User", nullptr, &raw,
                                "(uo)") < 0) {
            return std::nullopt;
        }
        Message reply(raw);
        std::uint32_t uid = 0;
        const char* path = nullptr;
        if (sd_bus_message_read(reply.get(), "(uo)", &uid, &path) <= 0) return std::nullopt;
        return static_cast<uid_t>(uid);
    }

    std::mutex mutex_;
    std::unique_ptr<sd_bus, BusUnref> bus_;
    std::vector<uid_t> users_;
    // Empty until the first question, which makes the first call ask whatever the clock says.
    std::optional<std::chrono::steady_clock::time_point> asked_;
};

}  // namespace

std::shared_ptr<helper_link::socket::Sessions> local_sessions() { return std::make_shared<LocalSessions>(); }

}  // namespace helper::system
