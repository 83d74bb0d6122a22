/*
 * Runs the app's client against a scripted helper in the same process and checks what the app gets
 * for prompt, late, missing, refused and malformed answers. A script turns the bytes of a request
 * into an Answer, which is a dictionary and a delay; Client turns that into a typed result or an
 * OutputError, and Remote offers the playback calls on top of a Client. Besides error texts, the
 * tests compare the connections on which requests arrived and the ring mappings left in the
 * process. TESSALINE_SOCKET_DIR is state of the whole process, so tests that want no helper point
 * it at an empty folder first.
 */
#include "helper_link/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "scripted_helper.hpp"
#include "uac2/testing/builder.hpp"

namespace helper_link::client {
namespace {

using message::Reply;
using message::Request;
using testing::Answer;
using testing::ScriptedHelper;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// For the tests of time-outs: a short deadline that keeps the suite quick yet leaves a
// loaded machine time for a prompt answer, an answer well after it, and a long deadline
// far beyond that answer (a long wait that is kept costs nothing).
constexpr Deadlines quick{.long_wait = 10'000ms, .short_wait = 1000ms};
// With quick, 2000 ms is twice the short wait of 1000 ms and a fifth of the long wait of 10000 ms,
// so whether a late answer arrives in time tells which of the two waits a request was given.
constexpr auto late = 2000ms;
// For every other test, where nothing is meant to time out.
constexpr Deadlines patient{.long_wait = 15'000ms, .short_wait = 5000ms};

// Leave ring null for a reply that carries no shared memory; a successful start needs one, and
// Done without it is refused as an answer to Start.
socket::Dictionary reply(const Reply& r, const std::shared_ptr<socket::Memory>& ring = nullptr) {
    return socket::reply_dictionary(r, ring);
}

Answer now(socket::Dictionary d) { return Answer{0ms, std::move(d)}; }

// Gives nullopt for bytes that aren't a request, so callers must check before they look at the
// kind.
std::optional<Request> decoded(const Bytes& bytes) { return Request::decode(bytes); }

// A helper that answers each request by its kind.
ScriptedHelper::Script by_kind(std::function<Answer(const Request&)> answer) {
    // The script owns the answer function, but whatever that function captured by reference must
    // live as long as the script is in use. Bytes that don't decode get a NotUnderstood failure
    // instead of reaching it.
    return [answer = std::move(answer)](const Bytes& bytes) {
        auto request = decoded(bytes);
        return request ? answer(*request) : now(reply(Reply{Reply::Failed{{message::Failure::Kind::NotUnderstood}}}));
    };
}

// Succeeds even when no helper is listening: a missing helper shows only as the error of a
// request, which is why tests can make the client first and the helper afterwards.
Client client(Deadlines deadlines = patient) { return Client::connect_user(ScriptedHelper::service, deadlines); }

std::string text_of(const OutputError& e) { return std::string(text(e)); }

// Mappings of ring memory in this process (the helper's own and the app's).
int ring_mappings() {
    // Each mapping has a line of its own in /proc/self/maps, with the name of its memfd. The
    // helper's mapping counts too, so tests compare the number before and after a call and don't
    // expect zero.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) count += line.find("memfd:tessaline-ring") != std::string::npos;
    return count;
}

// Fills only the three values that a Start request carries: choice(3, 4, 176400) goes out as
// Start{3, 4, 176400}. The rest of the choice keeps its defaults.
uac2::caps::Choice choice(std::uint8_t interface, std::uint8_t alternate, std::uint32_t rate) {
    uac2::caps::Choice c;
    c.rate = rate;
    c.setting.interface = interface;
    c.setting.alternate = alternate;
    return c;
}

TEST(Client, NoHelperIsNotRunningAndTheNextRequestConnectsAgain) {
    testing::TempFolder empty;
    ::setenv("TESSALINE_SOCKET_DIR", empty.path().c_str(), 1);
    // Made before any helper exists, and kept for the whole test to show that a failed connection
    // doesn't spoil the client for later requests.
    auto c = client();
    auto first = c.dac();
    ASSERT_FALSE(first);
    EXPECT_EQ(text_of(first.error()), "the helper isn't running");

    ScriptedHelper helper(by_kind([](const Request&) { return now(reply(Reply{Reply::Dac{}})); }));
    auto second = c.dac();  // the same client, now finding the helper
    ASSERT_TRUE(second);
    // The reply was a Dac without a description: the request succeeded, and the optional inside it
    // is empty because no DAC is connected. That is not an error.
    EXPECT_FALSE(*second);

    helper.stop();  // the helper goes away: the connection breaks, the next one finds nobody
    EXPECT_EQ(text_of(c.dac().error()), "the helper isn't running");
    EXPECT_EQ(text_of(c.dac().error()), "the helper isn't running");
}

// When it can't reach the helper, the app says on its standard error which socket it
// looked for and why it gave up, once for each new reason.
TEST(Client, SaysWhichSocketItLooksForAndWhyItGaveUp) {
    testing::TempFolder empty;
    ::setenv("TESSALINE_SOCKET_DIR", empty.path().c_str(), 1);
    const std::string socket = empty.path() + "/" + ScriptedHelper::service;
    auto c = client();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.dac());
    EXPECT_FALSE(c.dac());  // the same reason again: not said twice
    // A helper that lets in another program only.
    ScriptedHelper refusing(by_kind([](const Request&) { return now(reply(Reply{Reply::Dac{}})); }),
                            "exe=/usr/bin/true");
    // A refusal is a new reason, so it is reported although the client has already complained
    // once. Three failed requests thus leave two messages in the captured text.
    EXPECT_FALSE(c.dac());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tessaline: no helper at " + socket + ": nothing listens there\n"
              "tessaline: the helper at " + refusing.socket() +
                  " closed the connection before greeting this app: it refused this program or its user"
                  " (the helper's log names the reason)\n");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TESSALINE_SOCKET_DIR");
    ::testing::internal::CaptureStderr();
    // With both variables unset there is no folder to look in, so the message names the missing
    // variable and no socket path.
    EXPECT_FALSE(client().dac());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tessaline: no folder for the helper's socket: XDG_RUNTIME_DIR isn't set\n");
}

// The helper may rightly take long over taking the DAC and over class requests to a slow
// DAC, while it works. Every other request gives up after the short wait.
TEST(Client, OnlyTakingTheDacAndClassRequestsWaitLong) {
    // Done arrives after 2000 ms, too late for the short wait and early enough for the long one.
    // ask hands back a reply without checking that its kind suits the request, so Done will do for
    // rows such as Volume.
    ScriptedHelper helper([](const Bytes&) { return Answer{late, reply(Reply{Reply::Done{}})}; });
    struct Row {
        Request request;
        bool answered;
    };
    const std::vector<Row> rows = {
        {Request{Request::Dac{}}, false},
        {Request{Request::FramesPlayed{}}, false},
        {Request{Request::Report{}}, false},
        {Request{Request::Start{1, 2, 88200}}, true},
        {Request{Request::Stop{}}, false},
        {Request{Request::Pause{}}, false},
        {Request{Request::Resume{}}, true},
        {Request{Request::Volume{}}, true},
        {Request{Request::SetVolumeDb{-20.0f}}, true},
        {Request{Request::SetMute{true}}, true},
        {Request{Request::ReturnDac{}}, false},
    };
    // Each on a client of its own, all at once: the helper answers each after the same delay.
    std::vector<std::optional<std::string>> failures(rows.size());
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // i is captured by value because the loop goes on changing it. The threads share failures
        // without a lock: its size is fixed beforehand and each thread writes only its own
        // element.
        askers.emplace_back([&, i] {
            // A shared client would spoil the measurement: requests would wait for its lock, and
            // the first time-out would cut the long waits of the others to the short one.
            auto answer = client(quick).ask(rows[i].request);
            if (!answer) failures[i] = text_of(answer.error());
        });
    }
    // All threads must be done before failures is read, both for the results to be complete and to
    // keep reads and writes from racing.
    for (auto& asker : askers) asker.join();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].answered) {
            EXPECT_EQ(failures[i], std::nullopt) << i;
        } else {
            EXPECT_EQ(failures[i], "the helper doesn't answer") << i;
        }
    }
}

TEST(Client, TimeOutDropsTheConnection) {
    // Dac is answered at once and everything else after 2000 ms, so the same delay makes
    // FramesPlayed time out and lets Resume and SetVolumeDb through.
    ScriptedHelper helper(by_kind([&](const Request& r) {
        if (std::holds_alternative<Request::Dac>(r.kind)) return now(reply(Reply{Reply::Dac{}}));
        return Answer{late, reply(Reply{Reply::Done{}})};
    }));
    Remote remote(client(quick));
    auto frames = remote.frames_played();
    ASSERT_FALSE(frames);
    EXPECT_EQ(text_of(frames.error()), "the helper doesn't answer");
    // Empty because the reply describes no DAC, not because it failed. This prompt answer has to
    // come before resume: it ends the short waits that follow a time-out, and without it the
    // answer to Resume after 2000 ms would come too late.
    EXPECT_FALSE(remote.capabilities());
    EXPECT_TRUE(remote.resume());
    remote.set_volume_db(-3.0f);

    // The time-out dropped the connection and the next request made a new one.
    auto peers = helper.peers();
    // The helper notes a peer for every request it receives, in order: FramesPlayed, Dac, Resume
    // and SetVolumeDb. Equal peers mean the same connection.
    ASSERT_EQ(peers.size(), 4u);
    EXPECT_NE(peers[0], peers[1]);  // FramesPlayed timed out; Dac came on a new connection
    EXPECT_EQ(peers[1], peers[2]);  // and Resume and SetVolumeDb, answered late, on the same one
    EXPECT_EQ(peers[2], peers[3]);
}

// A helper that stopped answering is not waited for long: after a time-out even the
// requests that may rightly take long give up after the short wait, until the helper
// answers one again.
TEST(Client, AfterATimeOutOnlyTheShortWaitUntilTheHelperAnswersAgain) {
    ScriptedHelper helper(by_kind([&](const Request& r) {
        if (std::holds_alternative<Request::Dac>(r.kind)) return now(reply(Reply{Reply::Dac{}}));
        if (std::holds_alternative<Request::FramesPlayed>(r.kind)) return Answer{};  // never
        return Answer{late, reply(Reply{Reply::Done{}})};
    }));
    Client c = client(quick);
    // Gives the error text, or an empty string when the request was answered, so each step below
    // is one comparison.
    const auto fails = [&](const Request& request) {
        auto answer = c.ask(request);
        return answer ? std::string() : text_of(answer.error());
    };
    // FramesPlayed is never answered and starts the state under test. Volume and Start then fail,
    // since their answers take 2000 ms and they now wait only 1000 ms. The prompt reply to Dac
    // restores the wait of 10000 ms, and the same two requests succeed.
    EXPECT_EQ(fails(Request{Request::FramesPlayed{}}), "the helper doesn't answer");
    EXPECT_EQ(fails(Request{Request::Volume{}}), "the helper doesn't answer");
    EXPECT_EQ(fails(Request{Request::Start{1, 2, 88200}}), "the helper doesn't answer");
    EXPECT_EQ(fails(Request{Request::Dac{}}), "");
    EXPECT_EQ(fails(Request{Request::Volume{}}), "");
    EXPECT_EQ(fails(Request{Request::Start{1, 2, 88200}}), "");
}

// A request that finds the lock held by a slow one gives up at its own deadline instead
// of waiting behind it.
TEST(Client, NoRequestWaitsForAnotherPastItsOwnDeadline) {
    // Atomic because the starting thread sets it while the test's own thread reads it.
    std::atomic<bool> started_answered{false};
    ScriptedHelper helper(by_kind([&](const Request& r) {
        // 4000 ms is within the long wait of Start but far beyond the 1000 ms that Dac may take,
        // so Dac has to give up while Start is still under way.
        if (std::holds_alternative<Request::Start>(r.kind)) return Answer{2 * late, reply(Reply{Reply::Done{}})};
        return now(reply(Reply{Reply::Dac{}}));
    }));
    Client c = client(quick);
    std::thread starting([&] {
        EXPECT_TRUE(c.ask(Request{Request::Start{1, 2, 88200}}));
        started_answered = true;
    });
    // Makes sure that Start has reached the helper, and so holds the client's lock, before Dac is
    // asked. Without this the Dac request might get in first and be answered at once.
    ASSERT_TRUE(helper.wait([](const ScriptedHelper& h) { return h.requests().size() == 1; }));
    auto dac = c.dac();
    // Had dac() queued behind the start, it would have returned only after the flag was set.
    EXPECT_FALSE(started_answered) << "the description waited for the start";
    ASSERT_FALSE(dac);
    EXPECT_EQ(text_of(dac.error()), "the helper doesn't answer");
    // The start must have finished and released the lock before the next request, which is
    // expected to succeed.
    starting.join();
    EXPECT_TRUE(c.dac());
    EXPECT_EQ(helper.requests().size(), 2u);  // the one that gave up never reached the helper
}

// The watcher's two questions go out together and their replies are read in turn: a
// refused first question leaves the connection as it is, a late reply drops it before the
// next request (which gets its own reply, not the late one), and the second reply gets a
// wait of its own from the first's.
TEST(Client, DacAndReportAskedTogether) {
    const message::DacInfo dac{0x2D87, 0xC002, 0x0102, "Test DAC",
                               uac2::testing::configuration(uac2::testing::typical()), {44100}};
    const message::Report report{true, true, 42, 1, 2, 3, 4};
    const auto described = now(reply(Reply{Reply::Dac{dac}}));
    const auto reported = now(reply(Reply{report}));
    // Takes the answer by value, so the prompt described and reported stay as they are for the
    // other rows.
    const auto after = [](Answer answer, std::chrono::milliseconds delay) {
        answer.delay = delay;
        return answer;
    };
    struct Row {
        const char* what;
        Deadlines deadlines;
        Answer dac_answer;
        Answer report_answer;
        std::string dac_failure;  // empty: the DAC described
        std::string report_failure;  // empty: the report given
        bool connection_kept;
    };
    // In "each waits its own" the delays run from the asking: the description comes after 1500 ms
    // and the report after 3000 ms. One wait of 2000 ms for both would miss the report, but
    // counted from the first reply it needs only another 1500 ms. In "dac late" the report fails
    // along with the description, because its connection is gone.
    const std::vector<Row> rows = {
        {"both answered", quick, described, reported, "", "", true},
        {"dac refused", quick, now(reply(Reply{Reply::Failed{{message::Failure::Kind::InUse}}})), reported,
         "another copy of Tessaline is using the DAC", "", true},
        {"dac late", quick, after(described, late), after(reported, late), "the helper doesn't answer",
         "the helper doesn't answer", false},
        {"dac never", quick, Answer{}, Answer{}, "the helper doesn't answer", "the helper doesn't answer", false},
        {"report late", quick, described, after(reported, late), "", "the helper doesn't answer", false},
        {"each waits its own", Deadlines{.long_wait = 10'000ms, .short_wait = 2000ms}, after(described, 1500ms),
         after(reported, 3000ms), "", "", true},
    };
    ScriptedHelper helper;
    for (const auto& row : rows) {
        // Counts the Dac requests of this row only. The script refers to it and to row, and is
        // replaced at the start of the next round.
        int dacs = 0;
        helper.script(by_kind([&](const Request& r) {
            if (!std::holds_alternative<Request::Dac>(r.kind)) return row.report_answer;
            // The first Dac belongs to the pair and gets the row's answer. The second is the
            // follow-up request, which is described promptly in every row so that only the state
            // of the connection can make a difference.
            return ++dacs == 1 ? row.dac_answer : described;
        }));
        // A new client for each row, so that neither a dropped connection nor the shortened waits
        // after a time-out carry over from the row before.
        Client c = client(row.deadlines);
        const auto answers = c.dac_and_report();
        if (row.dac_failure.empty()) {
            ASSERT_TRUE(answers.dac) << row.what;
            EXPECT_EQ(*answers.dac, std::optional(dac)) << row.what;
        } else {
            ASSERT_FALSE(answers.dac) << row.what;
            EXPECT_EQ(text_of(answers.dac.error()), row.dac_failure) << row.what;
        }
        if (row.report_failure.empty()) {
            ASSERT_TRUE(answers.report) << row.what;
            EXPECT_EQ(*answers.report, report) << row.what;
        } else {
            ASSERT_FALSE(answers.report) << row.what;
            EXPECT_EQ(text_of(answers.report.error()), row.report_failure) << row.what;
        }
        // Taken after the pair, so the follow-up must add exactly one request. The helper serves
        // all rows and its list keeps growing, which is why the peers below are counted from the
        // end.
        const auto peers_before = helper.peers().size();
        const auto next = c.dac();
        ASSERT_TRUE(next) << row.what;
        EXPECT_EQ(*next, std::optional(dac)) << row.what;
        const auto peers = helper.peers();
        ASSERT_EQ(peers.size(), peers_before + 1) << row.what;
        // The last three peers are those of the pair's Dac, the pair's Report and the follow-up.
        // The connection was kept exactly when the first of these equals the last.
        EXPECT_EQ(peers[peers.size() - 3] == peers.back(), row.connection_kept) << row.what;
        EXPECT_EQ(peers[peers.size() - 3], peers[peers.size() - 2]) << row.what << ": the pair on one connection";
    }
}

// The refresh's two questions go out together on one connection; the volume counts only
// with a DAC described, and a late first reply drops the connection without a wait for the
// second.
TEST(Client, CapabilitiesAndVolumeAskedTogether) {
    const message::DacInfo dac{0x2D87, 0xC002, 0x0102, "Test DAC",
                               uac2::testing::configuration(uac2::testing::typical()), {44100}};
    const Reply::Volume volume{-12.5f, message::VolumeRange{-60, 0}};
    const auto described = now(reply(Reply{Reply::Dac{dac}}));
    const auto turned = now(reply(Reply{volume}));
    auto late_dac = described;
    late_dac.delay = late;
    struct Row {
        const char* what;
        Answer dac_answer;
        bool described;
        bool volume_given;
        bool connection_kept;
    };
    // The volume is answered at once in every row, so a missing volume comes from the answer about
    // the DAC. With "no dac" and "dac refused" the connection stays in use, and the unused volume
    // reply must not be taken for the reply to the next request.
    const std::vector<Row> rows = {
        {"both answered", described, true, true, true},
        {"no dac", now(reply(Reply{Reply::Dac{std::nullopt}})), false, false, true},
        {"dac refused", now(reply(Reply{Reply::Failed{{message::Failure::Kind::InUse}}})), false, false, true},
        {"dac late", late_dac, false, false, false},
    };
    ScriptedHelper helper;
    for (const auto& row : rows) {
        int dacs = 0;
        helper.script(by_kind([&](const Request& r) {
            if (!std::holds_alternative<Request::Dac>(r.kind)) return turned;
            // Only the pair's own Dac gets the row's answer; the later c.dac() is always
            // described.
            return ++dacs == 1 ? row.dac_answer : described;
        }));
        Client c = client(quick);
        // remote and c work over the same connection, so the request made through c below shows
        // what became of the one that remote used.
        Remote remote(c);
        const auto both = remote.capabilities_and_volume();
        EXPECT_EQ(both.capabilities.has_value(), row.described) << row.what;
        EXPECT_EQ(both.volume, row.volume_given ? std::optional(volume) : std::nullopt) << row.what;
        const auto peers_before = helper.peers().size();
        ASSERT_TRUE(c.dac()) << row.what;
        const auto peers = helper.peers();
        ASSERT_EQ(peers.size(), peers_before + 1) << row.what;
        EXPECT_EQ(peers[peers.size() - 3] == peers.back(), row.connection_kept) << row.what;
        EXPECT_EQ(peers[peers.size() - 3], peers[peers.size() - 2]) << row.what << ": the pair on one connection";
    }
}

TEST(Client, RepliesOfTheWrongForm) {
    struct Case {
        const char* what;
        socket::Dictionary answer;
        // Makes one call and gives its error, or nullopt if it succeeded. The wrappers below bring
        // calls with different result types into this one form.
        std::function<std::optional<OutputError>(Remote&, Client&)> call;
        // Empty means that the call must succeed in spite of the odd reply.
        std::string expected;
    };
    socket::Dictionary no_m;
    socket::Dictionary number_m;
    // The encoded reply belongs under "m" as data; a number there is as unreadable as no "m" at
    // all.
    number_m.set("m", std::uint64_t{1});
    auto failed = [](message::Failure f) { return reply(Reply{Reply::Failed{std::move(f)}}); };
    auto frames = [](Remote& r, Client&) -> std::optional<OutputError> {
        auto v = r.frames_played();
        return v ? std::nullopt : std::optional(v.error());
    };
    auto start = [](Remote& r, Client&) -> std::optional<OutputError> {
        auto v = r.start(choice(1, 1, 44100));
        return v ? std::nullopt : std::optional(v.error());
    };
    auto dac = [](Remote&, Client& c) -> std::optional<OutputError> {
        auto v = c.dac();
        return v ? std::nullopt : std::optional(v.error());
    };
    auto report = [](Remote&, Client& c) -> std::optional<OutputError> {
        auto v = c.report();
        return v ? std::nullopt : std::optional(v.error());
    };
    auto resume = [](Remote& r, Client&) -> std::optional<OutputError> {
        auto v = r.resume();
        return v ? std::nullopt : std::optional(v.error());
    };
    auto give_back = [](Remote&, Client& c) -> std::optional<OutputError> {
        auto v = c.return_dac();
        return v ? std::nullopt : std::optional(v.error());
    };
    // Three outcomes are kept apart: an "m" that can't be decoded makes no sense, a readable reply
    // of an unsuitable kind is something else, and a Failed reply gives the text of its own
    // failure. resume and return_dac need nothing from the reply, so they take even a Report as
    // success, but still pass on a failure.
    Case cases[] = {
        {"no m", no_m, frames, "the helper's answer makes no sense"},
        {"m not data", number_m, frames, "the helper's answer makes no sense"},
        {"m undecodable", testing::reply_of({0x01, 0x00}), frames, "the helper's answer makes no sense"},
        {"frames answered Done", reply(Reply{Reply::Done{}}), frames, "the helper answered something else"},
        {"dac answered Report", reply(Reply{message::Report{}}), dac, "the helper answered something else"},
        {"report answered Done", reply(Reply{Reply::Done{}}), report, "the helper answered something else"},
        {"start answered Done without a ring", reply(Reply{Reply::Done{}}), start, "the helper answered something else"},
        {"start answered Asleep", failed({message::Failure::Kind::Asleep}), start, "the computer went to sleep"},
        {"frames answered NoDac", failed({message::Failure::Kind::NoDac}), frames, "no DAC is connected"},
        {"frames answered Stopped", failed({message::Failure::Kind::Stopped}), frames, "the helper stopped"},
        {"dac answered InUse", failed({message::Failure::Kind::InUse}), dac,
         "another copy of Tessaline is using the DAC"},
        {"resume answered Text", failed({message::Failure::Kind::Text, "the DAC said no"}), resume, "the DAC said no"},
        {"resume answered Report", reply(Reply{message::Report{}}), resume, ""},
        {"return answered Report", reply(Reply{message::Report{}}), give_back, ""},
        {"return answered Unplugged", failed({message::Failure::Kind::Unplugged}), give_back, "the DAC was unplugged"},
    };
    socket::Dictionary current;
    // The script reads current at the time of each request, so the loop must set it before it
    // makes the call.
    ScriptedHelper helper([&](const Bytes&) { return now(current); });
    Client c = client();
    Remote remote(c);
    for (auto& test : cases) {
        current = test.answer;
        auto error = test.call(remote, c);
        if (test.expected.empty()) {
            EXPECT_FALSE(error) << test.what;
        } else {
            ASSERT_TRUE(error) << test.what;
            EXPECT_EQ(text_of(*error), test.expected) << test.what;
        }
    }
    // None of these ends the connection.
    auto peers = helper.peers();
    // Every request came in on the connection of the first one, so a bad reply costs only its own
    // request and not the connection.
    EXPECT_EQ(std::count(peers.begin(), peers.end(), peers.front()), static_cast<long>(peers.size()));
}

TEST(Client, StartGivesTheWritingEndOfTheHelpersRing) {
    auto memory = socket::Memory::make(4096);
    ASSERT_TRUE(memory);
    // The two ends of the same memory as the helper sees it; the second one reads. The test uses
    // it to look at what the app wrote through its own mapping.
    auto ends = (*memory)->ring();
    ASSERT_TRUE(ends);
    ScriptedHelper helper([&](const Bytes& bytes) {
        // Checks on the helper's side that interface, alternate and rate arrive in this order and
        // unchanged.
        EXPECT_EQ(decoded(bytes), (Request{Request::Start{3, 4, 176400}}));
        return now(reply(Reply{Reply::Done{}}, *memory));
    });
    Remote remote(client());
    auto producer = remote.start(choice(3, 4, 176400));
    ASSERT_TRUE(producer);
    EXPECT_EQ(producer->capacity(), 4096u);
    const Bytes audio{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(producer->write(audio), audio.size());
    Bytes read(8);
    EXPECT_EQ(ends->second.read(read, 8), 8u);  // the helper's reading end sees it
    EXPECT_EQ(read, audio);
}

TEST(Client, RingThatIsNotSealedSharedMemoryOrTooSmallIsNoRing) {
    auto good = socket::Memory::make(1024);
    ASSERT_TRUE(good);
    // Builds a Done reply, which is the right kind for Start, so that only the ring or its size
    // can be the reason for refusing it. An entry given as nullopt is left out.
    auto with = [](std::optional<socket::Dictionary::Value> ring, std::optional<std::uint64_t> size) {
        auto d = reply(Reply{Reply::Done{}});
        if (ring) d.set("ring", *ring);
        if (size) d.set("size", *size);
        return d;
    };
    auto shared = [](int fd) { return socket::Dictionary::Shared{std::make_shared<const socket::Fd>(fd)}; };
    // Made without MFD_ALLOW_SEALING, so it can't be sealed against shrinking. An app that mapped
    // such memory would get SIGBUS on touching pages that had been cut off.
    int unsealed = ::memfd_create("tessaline-ring", MFD_CLOEXEC);
    // 1280 bytes is more than the 1024 given as "size", so the row tests the missing seal and not
    // a file that is too short.
    ASSERT_EQ(::ftruncate(unsealed, 1024 + 256), 0);
    const socket::Dictionary answers[] = {
        with(socket::Dictionary::Data(1280, 0), 1024),                 // data, not shared memory
        with(shared(::open("/dev/null", O_RDONLY | O_CLOEXEC)), 0),  // not memory at all
        with(shared(unsealed), 1024),                                // could be shrunk under the app
        with(socket::Dictionary::Shared{(*good)->descriptor()}, 2048),  // smaller than "size"
        with(socket::Dictionary::Shared{(*good)->descriptor()}, 1000),  // no ring of that size
        with(socket::Dictionary::Shared{(*good)->descriptor()}, std::nullopt),
    };
    std::size_t next = 0;
    // Moves on by one answer for each request. Row i gets answers[i] because an unmuted start
    // sends a single request; a muted one would send SetMute as well and run past the end of the
    // table.
    ScriptedHelper helper([&](const Bytes&) { return now(answers[next++]); });
    Remote remote(client());
    // good is mapped already and belongs to the count, so any increase by the end is a mapping
    // that a refused ring left behind.
    const int before = ring_mappings();
    for (std::size_t i = 0; i < std::size(answers); ++i) {
        auto producer = remote.start(choice(1, 1, 48000));
        ASSERT_FALSE(producer) << i;
        EXPECT_EQ(text_of(producer.error()), "the helper answered something else") << i;
    }
    EXPECT_EQ(ring_mappings(), before);
}

TEST(Client, FailedOrUnreadableRepliesWithARingLeaveNoMapping) {
    auto memory = socket::Memory::make(1024);
    ASSERT_TRUE(memory);
    // A failure that brings a ring along: the app must report the failure and still let go of the
    // memory it was sent.
    auto failed = reply(Reply{Reply::Failed{{message::Failure::Kind::Unplugged}}}, *memory);
    auto unreadable = reply(Reply{Reply::Done{}}, *memory);
    // Replaces the readable message with bytes that don't decode and leaves the valid ring in
    // place, so the reply is given up while it holds shared memory.
    unreadable.set("m", socket::Dictionary::Data{0xff});
    int turn = 0;
    // Four starts get failed, unreadable, failed, unreadable. Taking each kind twice also shows
    // that nothing piles up from one start to the next.
    ScriptedHelper helper([&](const Bytes&) { return now(turn++ % 2 == 0 ? failed : unreadable); });
    Remote remote(client());
    const int before = ring_mappings();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(remote.start(choice(1, 1, 48000)));
    EXPECT_EQ(ring_mappings(), before);
}

TEST(Client, TheRingStaysMappedWhileItsWritingEndLives) {
    auto memory = socket::Memory::make(1024);
    ASSERT_TRUE(memory);
    ScriptedHelper helper([&](const Bytes&) { return now(reply(Reply{Reply::Done{}}, *memory)); });
    Remote remote(client());
    const int before = ring_mappings();
    {
        auto producer = remote.start(choice(1, 1, 48000));
        ASSERT_TRUE(producer);
        // One more than before: the app's own mapping next to the helper's. It belongs to the
        // producer and goes when the producer does, at the end of this block, while remote lives
        // on.
        EXPECT_EQ(ring_mappings(), before + 1);
    }
    EXPECT_EQ(ring_mappings(), before);
}

TEST(Client, MutedStartSendsMuteFirst) {
    ScriptedHelper helper(by_kind([](const Request& r) {
        // No ring is needed here, since the test looks only at what was sent. A failed start still
        // shows the order of the requests.
        if (std::holds_alternative<Request::Start>(r.kind)) return now(reply(Reply{Reply::Failed{{message::Failure::Kind::NoDac}}}));
        return now(reply(Reply{Reply::Done{}}));
    }));
    Remote remote(client());
    remote.set_mute(true);
    (void)remote.start(choice(1, 2, 44100));
    remote.set_mute(false);
    (void)remote.start(choice(1, 2, 44100));
    std::vector<std::optional<Request>> seen;
    for (const auto& bytes : helper.requests()) seen.push_back(decoded(bytes));
    const Request start{Request::Start{1, 2, 44100}};
    // set_mute(true) sends the first SetMute and the muted start repeats it just before its Start,
    // so that playback can't begin aloud. set_mute(false) sends its own request, and the unmuted
    // start after it sends Start alone.
    EXPECT_EQ(seen, (std::vector<std::optional<Request>>{Request{Request::SetMute{true}}, Request{Request::SetMute{true}},
                                                         start, Request{Request::SetMute{false}}, start}));
}

TEST(Client, FailedMuteStopsTheStart) {
    ScriptedHelper helper(by_kind([](const Request& r) {
        // Only the mute fails. Start would get an answer, so its absence from the list of requests
        // is the client's doing.
        if (std::holds_alternative<Request::SetMute>(r.kind)) {
            return now(reply(Reply{Reply::Failed{{message::Failure::Kind::Asleep}}}));
        }
        return now(reply(Reply{Reply::Done{}}));
    }));
    Remote remote(client());
    remote.set_mute(true);  // fails; the wish stays
    // Sends the mute again, since it is still wanted, and gives that request's failure as its own
    // result without asking for the start.
    auto started = remote.start(choice(1, 2, 44100));
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "the computer went to sleep");
    for (const auto& bytes : helper.requests()) {
        // Looks into the decoded request without a check, which relies on the client sending only
        // requests that decode.
        EXPECT_FALSE(std::holds_alternative<Request::Start>(decoded(bytes)->kind));
    }
}

TEST(Client, VolumeAndCapabilitiesAreNoneWhenTheHelperIsUnreachable) {
    testing::TempFolder empty;
    ::setenv("TESSALINE_SOCKET_DIR", empty.path().c_str(), 1);
    Remote remote(client());
    // These calls have no way to return an error: an unreachable helper looks the same as a DAC
    // without a volume or a description.
    EXPECT_FALSE(remote.volume_db());
    EXPECT_FALSE(remote.volume_range());
    EXPECT_EQ(remote.capabilities_and_volume(), CapabilitiesAndVolume{});
    EXPECT_FALSE(remote.capabilities());
    // These return nothing to check. The test passes if they come back without throwing or
    // crashing when there is nobody to ask.
    remote.set_volume_db(-3);
    remote.stop();
    remote.pause();
}

TEST(Client, VolumeCapabilitiesAndReportFromTheirReplies) {
    message::DacInfo dac{0x2D87, 0xC002, 0x0102, "Test DAC", uac2::testing::configuration(uac2::testing::typical()),
                         {44100, 48000}};
    message::Report report{true, true, 42, 1, 2, 3, 4};
    // Volume and Dac get their own replies and any other request gets the report, which here is
    // just the one made by c.report().
    ScriptedHelper helper(by_kind([&](const Request& r) {
        if (std::holds_alternative<Request::Volume>(r.kind)) {
            return now(reply(Reply{Reply::Volume{-12.5f, message::VolumeRange{-60, 0}}}));
        }
        if (std::holds_alternative<Request::Dac>(r.kind)) return now(reply(Reply{Reply::Dac{dac}}));
        return now(reply(Reply{report}));
    }));
    Client c = client();
    Remote remote(c);
    EXPECT_EQ(remote.volume_db(), -12.5f);
    EXPECT_EQ(remote.volume_range(), (message::VolumeRange{-60, 0}));
    const auto both = remote.capabilities_and_volume();
    ASSERT_TRUE(both.capabilities);
    // The id is made of the first three numbers of the description, in the same order.
    EXPECT_EQ(both.capabilities->id(), (uac2::caps::DeviceId{0x2D87, 0xC002, 0x0102}));
    EXPECT_EQ(both.volume, (Reply::Volume{-12.5f, message::VolumeRange{-60, 0}}));
    auto caps = remote.capabilities();
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->id(), (uac2::caps::DeviceId{0x2D87, 0xC002, 0x0102}));
    auto described = c.dac();
    ASSERT_TRUE(described);
    // The whole description, with its configuration bytes and rates, must come through encoding
    // and decoding unchanged.
    EXPECT_EQ(*described, std::optional(dac));
    auto reported = c.report();
    ASSERT_TRUE(reported);
    EXPECT_EQ(*reported, report);
}

}  // namespace
}  // namespace helper_link::client
