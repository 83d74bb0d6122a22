/*
 * Runs a Follower against a helper, a clock and six channels that the test controls, and checks
 * the view, the callbacks and the remembered DAC that come out. A test changes the rig's fields or
 * sends on a channel, then calls pass(), which makes the follower read everything and publish a
 * view into the Shared object both hold. Nothing changes in the view between passes, so a change
 * has to come before the pass that is to show it. The last tests leave the passes and run the
 * follower's wait on a second thread, against real time.
 */
#include <app_bridge/app/watcher.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace app_bridge::testing {
namespace {

using namespace std::chrono_literals;
using app::Follower;
using app::HelperLink;
using app::Shared;
using app::Sources;
using app_core::check::Check;
using dsd_codec::pack::DsdU32Be;
using dsd_codec::pack::DsdU32Le;
using helper_link::OutputError;
using helper_link::message::Report;
using upnp_renderer::transport::Status;
using upnp_renderer::transport::TransportState;
using view::View;
namespace watch = runtime::watch;

using Time = std::chrono::steady_clock::time_point;

// With the type written out, as in channel<Status>(), the channel starts at a default value; with
// an argument, as in channel(false), the type is deduced from it.
template <class T>
auto channel(T initial = {}) {
    return watch::channel(std::move(initial), watch::on_write);
}

// A watcher's pass driven by hand: the helper's answers, the clock and every channel are
// the test's; the callback counts.
class Rig {
public:
    // The lambdas and the notifier keep the address of this rig, so it has to stay where it was
    // built: a copy's follower would go on reading the first rig's fields.
    Rig()
        : shared(std::make_shared<Shared>(view::view(start_up()), app::Notifier(&count, &callbacks))),
          follower(shared,
                   HelperLink{[this] { return helper_link::client::DacAndReport{dac, report}; }},
                   Sources{detail_channel.second, status_channel.second, check_channel.second,
                           confirmed_channel.second, unheard_channel.second, problem_channel.second},
                   uac2::confirmed::Confirmed::parse(other_model), [this] { return now; },
                   [this] { dac_changes.push_back(shared->view().state); }) {}

    // The list here is the one the follower and the confirmed channel start with too. They have to
    // agree, because the view carries the list, and a first pass that finds no helper is expected
    // to change nothing and call nobody back.
    static Snapshot start_up() {
        Snapshot snapshot;
        snapshot.confirmed = uac2::confirmed::Confirmed::parse(other_model);
        return snapshot;
    }

    View pass() {
        follower.pass();
        return shared->view();
    }

    // Sets the answer about the DAC alone and leaves the report as it was, so a test can pair a
    // failed question with a good report.
    void fail(OutputError::Kind kind) { dac = std::unexpected(OutputError(kind)); }

    // The lambda's return type is deduced as a plain value, so what comes out of with_dac is a
    // copy and not a reference to the shared state.
    app::RememberedDac remembered() {
        return shared->with_dac([](const app::RememberedDac& r) { return r; });
    }

    // Three cases: an error means the helper gave no usable answer, an empty optional that it
    // answered and has no DAC, a value that this DAC is connected.
    std::expected<std::optional<DacInfo>, OutputError> dac = std::optional<DacInfo>{testing::dac()};
    std::expected<Report, OutputError> report = Report{};
    // The follower reads this through a lambda at the time it asks, so a timeline of 55 seconds
    // takes no real time.
    Time now{};
    std::atomic<int> callbacks{0};
    // The view as it was each time the session was told of another DAC.
    std::vector<View::State> dac_changes;

    // In each of these pairs the test publishes through first, and the follower is built from
    // second. The senders stay in the rig, and so stay alive, unless a test moves one out.
    std::pair<watch::Sender<app_core::session::Detail>, watch::Receiver<app_core::session::Detail>> detail_channel =
        channel<app_core::session::Detail>();
    std::pair<watch::Sender<Status>, watch::Receiver<Status>> status_channel = channel<Status>();
    std::pair<watch::Sender<std::optional<Check>>, watch::Receiver<std::optional<Check>>> check_channel =
        channel<std::optional<Check>>();
    std::pair<watch::Sender<uac2::confirmed::Confirmed>, watch::Receiver<uac2::confirmed::Confirmed>>
        confirmed_channel = channel(uac2::confirmed::Confirmed::parse(other_model));
    std::pair<watch::Sender<bool>, watch::Receiver<bool>> unheard_channel = channel(false);
    std::pair<watch::Sender<app::ServerProblem>, watch::Receiver<app::ServerProblem>> problem_channel =
        channel<app::ServerProblem>();

    // Members are built in the order they are declared, so these two come last: shared is given
    // the address of callbacks, and the follower uses shared and the receivers. Destruction runs
    // the other way and ends the follower first.
    std::shared_ptr<Shared> shared;
    Follower follower;

private:
    // Static, so that it can be passed as a plain function with its context beside it. The pointer
    // has to be that of a std::atomic<int>, as the cast checks nothing.
    static void count(void* callbacks) { ++*static_cast<std::atomic<int>*>(callbacks); }
};

struct HelperCase {
    std::string name;
    std::function<void(Rig&)> set;
    View::State state;
    std::string title;
};

// A pending approval decides the view only while the helper isn't running. If the helper is in use
// or not understood, that error wins, though needs_approval is set in those cases too.
TEST(Watcher, EachHelperStateShowsInTheView) {
    const std::vector<HelperCase> cases = {
        {"running", [](Rig&) {}, View::State::Ready, "Ready to play"},
        {"running_without_dac", [](Rig& rig) { rig.dac = std::optional<DacInfo>{}; }, View::State::NoDac,
         "Connect your DAC"},
        {"unreachable", [](Rig& rig) { rig.fail(OutputError::Kind::NotRunning); }, View::State::NoHelper, "Starting"},
        {"no_answer",
         [](Rig& rig) { rig.dac = std::unexpected(OutputError::with_message("the helper doesn't answer")); },
         View::State::NoHelper, "Starting"},
        {"needs_approval",
         [](Rig& rig) {
             rig.fail(OutputError::Kind::NotRunning);
             rig.shared->needs_approval = true;
         },
         View::State::Setup, "One switch to turn on"},
        {"already_open", [](Rig& rig) { rig.fail(OutputError::Kind::InUse); }, View::State::NoHelper,
         "Tessaline is already open"},
        {"already_open_as_text",
         [](Rig& rig) {
             // An error that has just a message is told apart by its text: this one has to show
             // the same title as Kind::InUse, while "the helper doesn't answer" shows the starting
             // one.
             rig.dac = std::unexpected(OutputError::with_message("another copy of Tessaline is using the DAC"));
         },
         View::State::NoHelper, "Tessaline is already open"},
        {"already_open_despite_approval",
         [](Rig& rig) {
             rig.fail(OutputError::Kind::InUse);
             rig.shared->needs_approval = true;
         },
         View::State::NoHelper, "Tessaline is already open"},
        {"wrong_helper_despite_approval",
         [](Rig& rig) {
             rig.fail(OutputError::Kind::NotUnderstood);
             rig.shared->needs_approval = true;
         },
         View::State::WrongHelper, "Restart Tessaline"},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so that neither an approval nor an earlier failure carries
        // over.
        Rig rig;
        c.set(rig);
        const auto shown = rig.pass();
        EXPECT_EQ(shown.state, c.state) << c.name;
        EXPECT_EQ(shown.title, c.title) << c.name;
    }
}

// The session hears of each DAC the helper reports before the panel shows it, and only
// when it is another one than the last pass saw.
TEST(Watcher, TellsTheSessionOfAnotherDacBeforeTheViewShowsIt) {
    Rig rig;
    rig.pass();
    EXPECT_EQ(rig.dac_changes, std::vector<View::State>{View::State::NoHelper});  // the start-up view
    EXPECT_EQ(rig.shared->view().state, View::State::Ready);
    rig.pass();
    EXPECT_EQ(rig.dac_changes.size(), 1u);
    // Losing the DAC is a change as well: it is told while the view still says Ready, and the
    // second pass without a DAC adds nothing.
    rig.dac = std::optional<DacInfo>{};
    rig.pass();
    rig.pass();
    rig.dac = std::optional<DacInfo>{testing::dac({44100, 48000})};
    rig.pass();
    EXPECT_EQ(rig.dac_changes, (std::vector<View::State>{View::State::NoHelper, View::State::Ready, View::State::NoDac}));
}

// A pass at each moment, after the change, shows the state.
struct Moment {
    // Counted from the start of the timeline, not from the moment before.
    std::chrono::milliseconds at;
    std::function<void(Rig&)> change;
    View::State state;
};

void unreachable(Rig& rig) { rig.fail(OutputError::Kind::NotRunning); }
void answers(Rig& rig) { rig.dac = std::optional<DacInfo>{testing::dac()}; }
// Leaves the last answer in place: after unreachable, each further pass fails again.
void same(Rig&) {}
void approval(Rig& rig) { rig.shared->needs_approval = true; }
void no_approval(Rig& rig) { rig.shared->needs_approval = false; }

// The limit itself counts as stuck: failing from 0 s, 14.9 s is still NoHelper and 15 s is
// StuckHelper. After the answer at 16 s the failures begin again at 17 s, so the next limit is 32
// s. In the second timeline the approval hides 20 s of failures, and its end at 40 s moves the
// limit to 55 s.
TEST(Watcher, AnUnreachableHelperIsStuckAfter15SecondsOfFailures) {
    const std::vector<std::pair<std::string, std::vector<Moment>>> timelines = {
        {"an_answer_starts_the_count_again",
         {{0ms, unreachable, View::State::NoHelper},
          {14900ms, same, View::State::NoHelper},
          {15s, same, View::State::StuckHelper},
          {16s, answers, View::State::Ready},
          {17s, unreachable, View::State::NoHelper},
          {31900ms, same, View::State::NoHelper},
          {32s, same, View::State::StuckHelper}}},
        {"pending_approval_shows_at_once_and_its_end_counts_anew",
         {{0ms, unreachable, View::State::NoHelper},
          {20s, approval, View::State::Setup},
          {40s, no_approval, View::State::NoHelper},
          {54s, same, View::State::NoHelper},
          {55s, same, View::State::StuckHelper}}},
    };
    // An hour past the clock's zero, so that the offset of 0 ms differs from the time a rig starts
    // with.
    const Time start{1h};
    for (const auto& [name, moments] : timelines) {
        Rig rig;
        for (const auto& moment : moments) {
            rig.now = start + moment.at;
            moment.change(rig);
            EXPECT_EQ(rig.pass().state, moment.state) << name << " at " << moment.at.count() << " ms";
        }
    }
}

TEST(Watcher, CallsBackOnlyWhenTheViewChanged) {
    Rig rig;
    // A first pass that finds the helper unreachable shows the start-up view again.
    rig.fail(OutputError::Kind::NotRunning);
    rig.pass();
    EXPECT_EQ(rig.callbacks, 0);
    rig.dac = std::optional<DacInfo>{testing::dac()};
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.callbacks, 1);
    rig.problem_channel.first.send("other programs use all its network ports");
    EXPECT_EQ(rig.pass().state, View::State::Network);
    // An equal value is sent again, but the view made from it is the same, so the count stays at
    // 2: one for Ready, one for Network.
    rig.problem_channel.first.send("other programs use all its network ports");
    rig.pass();
    EXPECT_EQ(rig.callbacks, 2);
}

TEST(Watcher, GathersTheReportAndThePublishedValues) {
    Rig rig;
    // The three kinds of fault are added up in the view: 1 gap, 2 underruns and 3 bad packets make
    // the 6 expected below.
    rig.report = Report{.held = true, .streaming = false, .seconds = 12, .gaps = 1, .underruns = 2, .bad_packets = 3,
                        .lowest_queue_ms = 40};
    Status paused;
    paused.state = TransportState::PausedPlayback;
    rig.status_channel.first.send(paused);
    rig.detail_channel.first.send(app_core::session::Detail{.reason = {}, .format = pcm(44100, 16), .clock = 44100});
    rig.unheard_channel.first.send(true);
    auto shown = rig.pass();
    EXPECT_EQ(shown.state, View::State::Paused);
    EXPECT_EQ(shown.status, "Paused, DAC in use");
    EXPECT_EQ(shown.clock, "44.1 kHz");
    EXPECT_TRUE(shown.held);
    EXPECT_EQ(shown.faults, 6u);
    EXPECT_EQ(shown.lowest_buffer_ms, 40u);
    EXPECT_TRUE(rig.follower.snapshot().unheard);

    // A failed report request shows as the empty report; so does the report that came
    // with a failed question for the DAC.
    const auto full = rig.report;
    rig.report = std::unexpected(OutputError::with_message("the helper doesn't answer"));
    shown = rig.pass();
    EXPECT_FALSE(shown.held);
    EXPECT_EQ(shown.faults, 0u);
    rig.report = full;
    // The report is good again here, yet the snapshot has to hold an empty one, because the
    // question for the DAC failed in the same pass.
    rig.fail(OutputError::Kind::InUse);
    rig.pass();
    EXPECT_EQ(rig.follower.snapshot().report, Report{});
    rig.dac = std::optional<DacInfo>{testing::dac()};

    rig.confirmed_channel.first.send(uac2::confirmed::Confirmed::parse(test_dac_be));
    EXPECT_EQ(rig.pass().confirmed, test_dac_be);
}

// The DAC's setup is kept from pass to pass: after each change the view is still the one
// made afresh from the snapshot.
TEST(Watcher, TheKeptDacSetupFollowsTheDacAndTheConfirmedList) {
    const auto confirm = [](std::string list) {
        // The list is captured by value because the returned function runs long after confirm has
        // returned.
        return [list](Rig& rig) { rig.confirmed_channel.first.send(uac2::confirmed::Confirmed::parse(list)); };
    };
    const auto plug = [](std::optional<DacInfo> info) { return [info](Rig& rig) { rig.dac = info; }; };
    const std::vector<std::pair<std::string, std::function<void(Rig&)>>> steps = {
        {"start", [](Rig&) {}},
        {"confirmed", confirm(test_dac_be)},
        {"fewer rates", plug(dac({44100, 48000}))},
        {"pcm only", plug(dac(rates_to_192k, pcm_only()))},
        {"no dac", plug(std::nullopt)},
        {"back", plug(dac())},
        {"unconfirmed", confirm(other_model)},
        {"unchanged", [](Rig&) {}},
    };
    // One rig for all steps, so each starts from what the last one left: "back" plugs the DAC in
    // while test_dac_be is still confirmed, which "unconfirmed" then takes away.
    Rig rig;
    for (const auto& [name, change] : steps) {
        change(rig);
        const auto shown = rig.pass();
        // A setup that was kept when it should have been made again would differ here from the
        // view computed from the same snapshot.
        EXPECT_EQ(shown, view::view(rig.follower.snapshot())) << name;
    }
}

DacInfo other_dac() {
    auto info = testing::dac();
    info.product_id = 0x0002;
    info.name = "Other DAC";
    return info;
}

// The default stage 4 is Answer; the tests also pass 5, Accepted, and 0, Sounding. The detail byte
// stays 0.
Check answered(app::Answers answers, std::uint8_t stage = 4) {
    return Check{.results = std::move(answers), .stage = {stage, 0}};
}

TEST(Watcher, RemembersTheLastDacWithItsCheckAnswers) {
    Rig rig;
    const app::Answers first = {{DsdU32Be{}, 1}};
    // Noise in the first word order and clean in the other, which is why the check that carries
    // these answers is sent as accepted.
    const app::Answers both = {{DsdU32Be{}, 1}, {DsdU32Le{}, 0}};
    rig.check_channel.first.send(answered(first));
    rig.pass();
    EXPECT_EQ(rig.remembered().answers, first);
    rig.check_channel.first.send(answered(both, 5));
    rig.pass();
    EXPECT_EQ(rig.remembered().answers, both);

    // Unplugged: the DAC and its answers stay; the same model again keeps them.
    rig.dac = std::optional<DacInfo>{};
    rig.pass();
    EXPECT_EQ(rig.remembered().info, testing::dac());
    EXPECT_EQ(rig.remembered().answers, both);
    rig.dac = std::optional<DacInfo>{testing::dac()};
    rig.pass();
    EXPECT_EQ(rig.remembered().answers, both);

    // Closed: the answers stay, and a new check with the same answers is taken over again.
    rig.check_channel.first.send(std::nullopt);
    rig.pass();
    EXPECT_EQ(rig.remembered().answers, both);
    // Emptied by hand, so that the last comparison can't succeed on answers left from before: the
    // follower has to take them from the new check, although they equal the earlier ones.
    rig.shared->with_dac([](app::RememberedDac& r) { r.answers.clear(); });
    rig.check_channel.first.send(answered(both, 5));
    rig.pass();
    EXPECT_EQ(rig.remembered().answers, both);

    // Another model forgets them.
    rig.check_channel.first.send(std::nullopt);
    rig.dac = std::optional<DacInfo>{other_dac()};
    rig.pass();
    EXPECT_EQ(rig.remembered().info, other_dac());
    EXPECT_TRUE(rig.remembered().answers.empty());
}

// The session ends a check whose DAC went only at its next refresh, so the check that is
// there when another DAC appears, and whatever is answered in it, is the old DAC's.
TEST(Watcher, AnswersOfTheOldDacAreNeverKeptForTheNewOne) {
    Rig rig;
    const app::Answers noise = {{DsdU32Be{}, 1}};
    const app::Answers more = {{DsdU32Be{}, 1}, {DsdU32Le{}, 2}};
    rig.check_channel.first.send(answered(noise));
    rig.pass();
    // Stops the test if the answers weren't kept, since finding none later would then prove
    // nothing.
    ASSERT_EQ(rig.remembered().answers, noise);

    // In one pass: another DAC, and an answer more on the old one.
    rig.dac = std::optional<DacInfo>{other_dac()};
    // Both changes come before a single pass, so the follower meets the new DAC and the longer
    // answer list together and has to keep them apart.
    rig.check_channel.first.send(answered(more, 0));
    rig.pass();
    EXPECT_EQ(rig.remembered().info, other_dac());
    EXPECT_TRUE(rig.remembered().answers.empty());
    // The session ends it as interrupted, answers kept.
    rig.check_channel.first.send(Check{.results = more, .stage = {6, 2}});
    rig.pass();
    EXPECT_TRUE(rig.remembered().answers.empty());

    // A new check on the new DAC counts from its start.
    rig.check_channel.first.send(Check{.results = {}, .stage = {2, 0}});
    rig.pass();
    rig.check_channel.first.send(answered({{DsdU32Be{}, 0}}, 5));
    rig.pass();
    EXPECT_EQ(rig.remembered().answers, (app::Answers{{DsdU32Be{}, 0}}));
}

// How long `wait` took, from a thread of its own so that the test can act meanwhile.
class Waiting {
public:
    // The token is a copy, so cancelling the test's own one has to reach it; the "cancel" case
    // depends on that.
    Waiting(Rig& rig, runtime::CancelToken token, std::chrono::milliseconds period)
        : thread_([&rig, token, period, this] {
              const auto start = std::chrono::steady_clock::now();
              rig.follower.wait(token, period);
              took_ = std::chrono::steady_clock::now() - start;
              done_ = true;
          }) {}
    // Destroying a std::thread that is still joinable ends the program, so it is joined here. That
    // blocks until the wait is over, which is why a test with a period of an hour cancels the
    // token if the wait hasn't ended.
    ~Waiting() {
        if (thread_.joinable()) thread_.join();
    }

    bool done() const { return done_; }
    std::chrono::steady_clock::duration took() {
        // took_ is not atomic: the join makes it certain that the thread has written it before it
        // is read.
        if (thread_.joinable()) thread_.join();
        return took_;
    }

private:
    std::atomic<bool> done_{false};
    std::chrono::steady_clock::duration took_{};
    // Declared last, because the thread starts as soon as it is built and writes the two members
    // above, which have to be initialised by then.
    std::thread thread_;
};

// Looks once a millisecond and gives up after 30 seconds, so a wake that doesn't come fails the
// test instead of hanging it.
bool eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Some cases send what the channel already holds, such as the default detail and status: the
// sending itself has to end the wait, even if the value is equal.
TEST(Watcher, WakesAtOnceOnEveryChangeItCanSee) {
    const std::vector<std::pair<std::string, std::function<void(Rig&, const runtime::CancelToken&)>>> changes = {
        {"detail", [](Rig& rig, auto&) { rig.detail_channel.first.send({}); }},
        {"status", [](Rig& rig, auto&) { rig.status_channel.first.send({}); }},
        {"check", [](Rig& rig, auto&) { rig.check_channel.first.send(Check{}); }},
        {"confirmed", [](Rig& rig, auto&) { rig.confirmed_channel.first.send({}); }},
        {"unheard", [](Rig& rig, auto&) { rig.unheard_channel.first.send(true); }},
        {"problem", [](Rig& rig, auto&) { rig.problem_channel.first.send("oops"); }},
        {"wake", [](Rig& rig, auto&) { rig.shared->wake(); }},
        {"cancel", [](Rig&, const runtime::CancelToken& token) { token.cancel(); }},
    };
    for (const auto& [name, change] : changes) {
        Rig rig;
        // Takes in the starting values first, so that what ends the wait is the change made below.
        rig.pass();
        runtime::CancelToken token;
        // Far longer than any test: only the change can end the wait.
        Waiting waiting(rig, token, 1h);
        // Gives the other thread time to get into the wait. Should it be late, the change comes
        // first and still has to end the wait.
        std::this_thread::sleep_for(20ms);
        change(rig, token);
        EXPECT_TRUE(eventually([&] { return waiting.done(); })) << name;
        if (!waiting.done()) token.cancel();
    }
}

TEST(Watcher, AWakeGivenBeforeTheWaitEndsItAtOnce) {
    Rig rig;
    // No one is waiting yet, so the wake has to be remembered until the wait begins.
    rig.shared->wake();
    runtime::CancelToken token;
    // Declared after the rig and therefore destroyed before it, so the thread is joined while the
    // follower it uses still exists.
    Waiting waiting(rig, token, 1h);
    EXPECT_TRUE(eventually([&] { return waiting.done(); }));
    if (!waiting.done()) token.cancel();
}

TEST(Watcher, WaitsTheWholePeriodWhenNothingChanges) {
    Rig rig;
    // Channels whose senders are gone no longer count, and a value seen in the pass
    // doesn't count again.
    rig.unheard_channel.first.send(true);
    // Without this pass the value just sent would still be new and would end the wait early.
    rig.pass();
    { auto gone = std::move(rig.problem_channel.first); }
    Waiting waiting(rig, {}, 300ms);
    // Just a lower bound is checked, as a busy machine may take longer. This wait runs on real
    // time, not on the rig's clock.
    EXPECT_GE(waiting.took(), 300ms);
}

}  // namespace
}  // namespace app_bridge::testing
