/*
 * Runs SystemdService, and the Helper that drives it, against a mock systemd manager on a private
 * system bus, and compares the changing calls that the manager recorded with expected lists. The
 * tests of SystemdServiceTest call the service directly and run the event loop until its callback
 * comes. Those of RegistrationTest put a Helper on top, with a ManualClock, so that its timers
 * ring only when the test moves the time on. The record is never cleared, so an expected list
 * holds everything since the manager started, refused calls included, and not just the last step.
 */
#include "tray_app/desktop/systemd_service.hpp"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTest>

#include "support/manual_clock.hpp"
#include "support/private_bus.hpp"

namespace tray_app {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::PrivateBus;
using State = PanelView::State;

constexpr int deadlineMs = 30'000;

const InstallTree tree{.app = "/usr/bin/tessaline",
                       .helper = "/usr/libexec/tessaline-helper",
                       .socketUnit = "/usr/lib/systemd/system/tessaline-helper.socket",
                       .serviceUnit = "/usr/lib/systemd/system/tessaline-helper.service"};

// Every part of the tree belongs to root and only root may change it.
std::optional<PathEntry> rootOwned(const std::string& path) {
    // The ending of the path decides: "/usr/libexec/tessaline-helper" is a file,
    // "/usr/lib/systemd" a folder. The folders above the parts are looked up too, so they need an
    // answer as well.
    const bool file = path.ends_with("tessaline-helper") || path.ends_with(".socket") || path.ends_with(".service");
    return PathEntry{file ? PathEntry::Kind::file : PathEntry::Kind::folder, 0, 0755};
}

// One call that changes something, as the manager saw it.
struct Change {
    QString method;
    QStringList units;
    // Whether the call allowed the manager to ask the user for authorization, as
    // registerService(true, ...) does.
    bool asked;
    bool operator==(const Change&) const = default;
};

// Lets GoogleTest print the calls by name when two lists differ, as in
// "StartUnit(tessaline-helper.socket) asking".
std::ostream& operator<<(std::ostream& out, const Change& change) {
    return out << change.method.toStdString() << "(" << change.units.join(",").toStdString() << ")"
               << (change.asked ? " asking" : "");
}

using Changes = std::vector<Change>;

// Enabling names the unit files by their full paths, the calls below by unit name alone. These
// constants copy from `tree` and the lists further down copy from them, so the order of the
// definitions matters.
const Change enable{"EnableUnitFiles", {tree.socketUnit, tree.serviceUnit}, false};
const Change reload{"Reload", {}, false};
const Change start{"StartUnit", {"tessaline-helper.socket"}, false};
const Change stopSocket{"StopUnit", {"tessaline-helper.socket"}, false};
const Change stopService{"StopUnit", {"tessaline-helper.service"}, false};
const Change disable{"DisableUnitFiles", {"tessaline-helper.socket", "tessaline-helper.service"}, false};

Change asking(Change change) {
    change.asked = true;
    return change;
}

const Changes registering{enable, reload, start};
// The socket stops before the service, because a socket that still listens could start the service
// again on the next connection.
const Changes unregistering{disable, stopSocket, stopService, reload};

// The bus is a member, so each test has a bus and a manager of its own, and a record that starts
// empty.
class SystemdServiceTest : public ::testing::Test {
protected:
    // The manager with the helper's two unit files in `state`; an enabled socket listens
    // unless `listening` says otherwise.
    bool startManager(const QString& state, const QString& authorization = "granted",
                      std::optional<bool> listening = std::nullopt) {
        // Without `listening`, "enabled" gives a listening socket and every other state a silent
        // one. Passing false with "enabled" makes the case of a socket that was stopped by hand.
        const bool active = listening.value_or(state == "enabled");
        return bus.isUp() &&
               bus.startMock(SYSTEMD_TEMPLATE, "org.freedesktop.systemd1",
                             QString(R"({"unit-files": {"tessaline-helper.socket": "%1", "tessaline-helper.service": "%1"},)"
                                     R"( "authorization": "%2", "active": [%3]})")
                                 .arg(state, authorization, active ? R"("tessaline-helper.socket")" : ""));
    }

    SystemdService service(LookUpEntry lookUp = rootOwned) { return SystemdService(bus.connection(), tree, lookUp); }

    QDBusMessage mock(const QString& method, const QVariantList& arguments = {}) {
        // This is the mock's own interface for steering it, not the manager's, so these calls
        // don't stand for anything the app does.
        auto call = QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                   "org.freedesktop.DBus.Mock", method);
        call.setArguments(arguments);
        return bus.connection().call(call, QDBus::Block, deadlineMs);
    }

    Changes changes() {
        const QDBusMessage reply = mock("Changes");
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        Changes out;
        // The list arrives still packed, as an array of structures of a string, a list of strings
        // and a flag. It is unpacked by hand in just that order, which saves registering Change as
        // a D-Bus type.
        const auto list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Change change;
            list.beginStructure();
            list >> change.method >> change.units >> change.asked;
            list.endStructure();
            out.push_back(change);
        }
        list.endArray();
        return out;
    }

    // Turns the callback into a return value. No answer within the deadline fails the test and
    // then reads as notFound, so that the caller still gets a value.
    static HelperStatus statusOf(HelperService& service) {
        std::optional<HelperStatus> answer;
        service.status([&](HelperStatus status) { answer = status; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, deadlineMs));
        return answer.value_or(HelperStatus::notFound);
    }

    using Result = std::optional<std::expected<void, HelperError>>;
    // The outer optional tells whether an answer came at all, the inner expected whether the
    // operation succeeded. Tests therefore check the first before they look into the second.
    static Result wait(const std::function<void(HelperDone)>& operation) {
        Result result;
        operation([&](std::expected<void, HelperError> done) { result = std::move(done); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, deadlineMs));
        return result;
    }

    // The system kind also makes the mock run with --system and find the bus through the system
    // bus's variable.
    PrivateBus bus{PrivateBus::Kind::system};
};

// Registered: the socket's unit file enabled and the socket listening.
TEST_F(SystemdServiceTest, TheStatusIsTheSocketUnitFilesStateAndWhetherTheSocketListens) {
    struct Case {
        QString unitFile;
        bool listening;
        HelperStatus status;
    };
    // Enabled needs both halves: an enabled unit file with a silent socket is `stopped`, and a
    // listening socket whose unit file is disabled still counts as not registered. Masked and bad
    // unit files read as notFound, like a manager that doesn't answer.
    const Case cases[] = {
        {"enabled", true, HelperStatus::enabled},           {"enabled-runtime", true, HelperStatus::enabled},
        {"static", true, HelperStatus::enabled},            {"enabled", false, HelperStatus::stopped},
        {"disabled", false, HelperStatus::notRegistered},   {"disabled", true, HelperStatus::notRegistered},
        {"linked", false, HelperStatus::notRegistered},     {"masked", false, HelperStatus::notFound},
        {"bad", false, HelperStatus::notFound},
    };
    ASSERT_TRUE(startManager("disabled"));
    auto helper = service();
    for (const auto& [unitFile, listening, status] : cases) {
        // Only the socket's unit changes. The service's unit file stays "disabled" throughout, so
        // the rows that expect `enabled` also show that it has no say in the status.
        mock("SetUnitFileState", {"tessaline-helper.socket", unitFile});
        mock("SetActiveState", {"tessaline-helper.socket", listening ? "active" : "inactive"});
        EXPECT_EQ(statusOf(helper), status) << unitFile.toStdString() << (listening ? ", listening" : "");
    }
}

TEST_F(SystemdServiceTest, AUnitThatTheManagerDoesNotKnowIsNotRegisteredAndWithoutAManagerNothingIsFound) {
    ASSERT_TRUE(bus.isUp());
    auto lonely = service();
    EXPECT_EQ(statusOf(lonely), HelperStatus::notFound) << "nobody answers";
    // An empty configuration: the manager answers now, but knows neither unit.
    ASSERT_TRUE(bus.startMock(SYSTEMD_TEMPLATE, "org.freedesktop.systemd1", "{}"));
    auto helper = service();
    EXPECT_EQ(statusOf(helper), HelperStatus::notRegistered) << "units outside the manager's folders, not linked yet";
}

TEST_F(SystemdServiceTest, RegisteringEnablesTheUnitsReloadsAndStartsTheSocket) {
    ASSERT_TRUE(startManager("disabled"));
    auto helper = service();
    const auto result = wait([&](HelperDone done) { helper.registerService(false, done); });
    ASSERT_TRUE(result && result->has_value()) << result->error().text();
    EXPECT_EQ(changes(), registering);
    EXPECT_EQ(statusOf(helper), HelperStatus::enabled);
}

TEST_F(SystemdServiceTest, UnregisteringStopsTheSocketAndTheHelperThenDisablesThem) {
    ASSERT_TRUE(startManager("enabled"));
    auto helper = service();
    const auto result = wait([&](HelperDone done) { helper.unregisterService(false, done); });
    ASSERT_TRUE(result && result->has_value()) << result->error().text();
    EXPECT_EQ(changes(), unregistering);
    EXPECT_EQ(statusOf(helper), HelperStatus::notRegistered);
}

TEST_F(SystemdServiceTest, ARefusalForWantOfAuthorizationAwaitsTheUsersApprovalAndOnlyTheApprovalAsks) {
    ASSERT_TRUE(startManager("disabled", "ask"));
    auto helper = service();
    const auto refused = wait([&](HelperDone done) { helper.registerService(false, done); });
    ASSERT_TRUE(refused && !refused->has_value());
    EXPECT_EQ(refused->error().kind, HelperError::Kind::refused);
    // The unit files are still disabled, which the table of states above reads as notRegistered;
    // after a refusal the same service reports that it awaits the approval.
    EXPECT_EQ(statusOf(helper), HelperStatus::requiresApproval);

    const auto approved = wait([&](HelperDone done) { helper.registerService(true, done); });
    ASSERT_TRUE(approved && approved->has_value()) << approved->error().text();
    // The refused enable ends the first attempt, so no reload or start follows it. The approval
    // then goes through all three steps, each allowed to ask.
    EXPECT_EQ(changes(), (Changes{enable, asking(enable), asking(reload), asking(start)}));
    EXPECT_EQ(statusOf(helper), HelperStatus::enabled);
}

// The start that a dismissed question refused leaves enabled units whose socket doesn't
// listen: that awaits the approval, which registers everything again.
TEST_F(SystemdServiceTest, ARefusedStartAfterGrantedUnitFilesAwaitsTheApprovalWhichStartsTheSocket) {
    ASSERT_TRUE(startManager("disabled"));
    // Only the next StartUnit is refused, so the enabling and the reload before it take effect and
    // the second attempt can succeed.
    mock("RefuseOnce", {"StartUnit"});
    auto helper = service();
    const auto refused = wait([&](HelperDone done) { helper.registerService(true, done); });
    ASSERT_TRUE(refused && !refused->has_value());
    EXPECT_EQ(refused->error().kind, HelperError::Kind::refused);
    EXPECT_EQ(statusOf(helper), HelperStatus::requiresApproval);

    const auto approved = wait([&](HelperDone done) { helper.registerService(true, done); });
    ASSERT_TRUE(approved && approved->has_value()) << approved->error().text();
    // Six calls: the refused start is recorded too, and the approval begins again with the
    // enabling although the unit files are enabled already.
    EXPECT_EQ(changes(), (Changes{asking(enable), asking(reload), asking(start), asking(enable), asking(reload),
                                  asking(start)}));
    EXPECT_EQ(statusOf(helper), HelperStatus::enabled);
}

TEST_F(SystemdServiceTest, NothingIsRegisteredWhileSomeoneButRootCouldChangeAPartOfTheHelper) {
    ASSERT_TRUE(startManager("disabled"));
    // The helper itself, a unit file and a folder two levels above that file: one loose part
    // anywhere on the way is enough to refuse.
    for (const QString& part : {tree.helper, tree.socketUnit, QString("/usr/lib/systemd")}) {
        auto helper = service([&](const std::string& path) {
            auto entry = rootOwned(path);
            // 0775 differs from 0755 only in letting the group write; the owner is still root.
            if (QString::fromStdString(path) == part) entry->mode = 0775;
            return entry;
        });
        const auto result = wait([&](HelperDone done) { helper.registerService(true, done); });
        ASSERT_TRUE(result && !result->has_value()) << part.toStdString();
        EXPECT_EQ(result->error().kind, HelperError::Kind::unprotected);
    }
    // The protection is checked before the first call, so the manager saw nothing from the three
    // attempts, even though they were allowed to ask.
    EXPECT_TRUE(changes().empty());
}

// The registration as the app runs it: the panel's states over time, with a clock that
// the test moves on.
class RegistrationTest : public SystemdServiceTest {
protected:
    // Built on first use, so that a test can start the manager before the Helper exists.
    Helper& helper() {
        if (!helper_) {
            // The default timing, on which the 2, 15 and 16 seconds in the tests below depend.
            helper_.emplace(std::make_unique<SystemdService>(bus.connection(), tree, rootOwned), clock,
                            Helper::Timing{});
            // Every report is kept, repeated ones too, so the number of entries tells how often
            // the Helper finished an attempt.
            helper_->needsApproval = [this](bool needs) { approvals.push_back(needs); };
        }
        return *helper_;
    }

    // Moves the clock on to `time` and waits until the manager has seen `changesBy` changes
    // and the helper has set `alarms` alarms (its next step) and reported its approval
    // state `reports` times.
    void settleAt(ManualClock::Time time, std::size_t changesBy, std::size_t alarms, std::size_t reports) {
        // Moving the clock rings the alarms at once, but the answers from the manager need the
        // event loop, hence the wait. It accepts more changes than expected, so that a surplus
        // fails quickly at the exact check below instead of running into the deadline.
        clock.advanceTo(time);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return changes().size() >= changesBy && clock.waiting() == alarms && approvals.size() == reports; },
            deadlineMs))
            << changes().size() << " changes, " << clock.waiting() << " alarms at " << time.count() << " ms";
        QTest::qWait(50);  // nothing more arrives
        ASSERT_EQ(changes().size(), changesBy) << "at " << time.count() << " ms";
    }

    ManualClock clock;
    std::vector<bool> approvals;
    // Declared last and so destroyed first, while the clock and the list that its callback writes
    // to still exist.
    std::optional<Helper> helper_;
};

TEST_F(RegistrationTest, TheTimerNeverAsksForAuthorizationOnlyTheApprovalButtonDoes) {
    ASSERT_TRUE(startManager("disabled", "ask"));
    helper().ensure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return approvals.size() == 1; }, deadlineMs));
    EXPECT_EQ(approvals.back(), true);
    helper().update(State::setup);
    for (int tick = 1; tick <= 3; ++tick) {
        clock.advance(2s);
        // Each report has to be in before the clock moves again: moved on too early, it could pass
        // by an alarm that isn't set yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return approvals.size() == 1u + tick; }, deadlineMs));
    }
    // One enable from ensure() and one for each of the three steps of 2 s, all refused and none of
    // them asking.
    EXPECT_EQ(changes(), (Changes{enable, enable, enable, enable}));

    helper().approve();
    ASSERT_TRUE(QTest::qWaitFor([&] { return approvals.size() == 5; }, deadlineMs));
    EXPECT_EQ(approvals, (std::vector<bool>{true, true, true, true, false}));
    // The four refused enables and the three steps of the approval, enable, reload and start.
    EXPECT_EQ(changes().size(), 7u);
    EXPECT_EQ(changes().back(), asking(start));
}

// A socket stopped by hand (or by a start refused before) is started at launch, without
// asking, where the system allows it.
TEST_F(RegistrationTest, AnEnabledSocketThatDoesNotListenIsStartedAtLaunchAndAListeningOneIsLeftAlone) {
    // Enabled, but with a silent socket.
    ASSERT_TRUE(startManager("enabled", "granted", false));
    helper().ensure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return approvals.size() == 1; }, deadlineMs));
    EXPECT_EQ(approvals.back(), false);
    EXPECT_EQ(changes(), registering);
    auto check = service();
    EXPECT_EQ(statusOf(check), HelperStatus::enabled);

    // The second call still reports its result, but must add nothing to the three recorded calls,
    // as the socket listens by now.
    helper().ensure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return approvals.size() == 2; }, deadlineMs));
    EXPECT_EQ(changes(), registering) << "registered again while the socket listens";
}

TEST_F(RegistrationTest, AWrongHelperHeldForTwentySecondsIsUnregisteredAtFifteenAndRegisteredAtSixteen) {
    ASSERT_TRUE(startManager("enabled"));
    // Four calls to unregister and three to register, seven in all.
    const auto renewed = unregistering.size() + registering.size();
    helper().update(State::wrongHelper);
    // One millisecond before the limit nothing has been sent and the one alarm still waits.
    settleAt(14'999ms, 0, 1, 0);
    settleAt(15s, unregistering.size(), 1, 0);
    // Reporting the same state again must neither put off the alarm for the sixteenth second nor
    // add a second one; the count of alarms stays at 1.
    helper().update(State::wrongHelper);
    settleAt(15'999ms, unregistering.size(), 1, 0);
    // The registration ends the renewal: no alarm is left and the approval state is reported for
    // the first time.
    settleAt(16s, renewed, 0, 1);
    for (auto second = 17s; second <= 20s; second += 1s) {
        helper().update(State::wrongHelper);
        settleAt(second, renewed, 0, 1);
    }
    Changes expected = unregistering;
    expected.insert(expected.end(), registering.begin(), registering.end());
    EXPECT_EQ(changes(), expected);
    // Leaving the state and coming back to it sets no alarm either, so the renewal isn't repeated,
    // even 44 s after the first.
    helper().update(State::ready);
    helper().update(State::wrongHelper);
    settleAt(60s, renewed, 0, 1);
}

}  // namespace
}  // namespace tray_app
