#include "helper/server/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fixtures.hpp"
#include "helper/server/ring.hpp"
#include "uac2/testing/builder.hpp"

namespace helper::server {
namespace {

using namespace std::chrono_literals;
using helper_link::OutputError;
using helper_link::message::DacInfo;
using helper_link::message::Failure;
using helper_link::message::Reply;
using helper_link::socket::PeerId;
using Message = helper_link::message::Request;
using Kind = Failure::Kind;
using Ms = std::chrono::milliseconds;

// The typical test DAC: PCM 16/2, 24/3, 32/4 on alternate settings 1 to 3 and raw DSD on 4,
// all on interface 1.
uac2::caps::Capabilities typical_dac() {
    auto descriptor = uac2::testing::configuration(uac2::testing::typical());
    return uac2::caps::Capabilities({0x1209, 0x7a51, 0x0100}, *uac2::parse(descriptor),
                                    {44100, 48000, 88200, 96000, 176400, 192000});
}

struct FakeClock final : Clock {
    Time now() override { return time; }
    Time time = Time{} + 1000s;
};

// A player that does what the run loop asks of it without a DAC behind, and notes the
// calls that matter to the loop's rules.
class FakePlayer final : public player::Player {
public:
    explicit FakePlayer(const FakeClock& clock) : clock(clock), started_at(clock.time) {}

    std::optional<uac2::caps::Capabilities> dac = typical_dac();  // none: no DAC connected
    std::optional<OutputError> start_failure;  // the next starts fail with it
    std::uint64_t frames = 0;
    bool held = false;
    bool streaming = false;
    std::optional<uac2::caps::Choice> started;  // the last start's
    std::vector<std::string> calls;

    std::optional<uac2::caps::Capabilities> capabilities() override { return dac; }
    std::optional<helper_link::message::VolumeRange> volume_range() override {
        return helper_link::message::VolumeRange{-127, 0};
    }
    std::optional<float> volume_db() override { return -20; }
    std::expected<std::uint64_t, OutputError> frames_played() override { return frames; }
    void set_volume_db(float db) override { calls.push_back("volume " + std::to_string(static_cast<int>(db))); }
    void set_mute(bool muted) override { calls.push_back(muted ? "mute" : "unmute"); }
    void stop() override {
        calls.push_back("stop");
        streaming = false;
        ring.reset();
    }
    void pause() override {
        calls.push_back("pause");
        streaming = false;
    }
    std::expected<void, OutputError> resume() override {
        calls.push_back("resume");
        if (!ring) return std::unexpected(OutputError(OutputError::Kind::NoDac));
        streaming = true;
        return {};
    }
    std::expected<void, OutputError> start_with(const uac2::caps::Choice& choice,
                                                audio_ring::Consumer reader) override {
        calls.push_back("start " + std::to_string(choice.rate));
        frames = 0;
        if (start_failure) return std::unexpected(*start_failure);
        started = choice;
        ring.emplace(std::move(reader));
        held = streaming = true;
        return {};
    }
    std::optional<DacInfo> info() override {
        if (!dac) return std::nullopt;
        return DacInfo{0x1209, 0x7a51, 0x0100, "Test DAC", {}, dac->clock_rates()};
    }
    helper_link::message::Report report() override {
        helper_link::message::Report report;
        report.held = held;
        report.streaming = streaming;
        return report;
    }
    void give_back() override {
        calls.push_back("give back");
        given_back.push_back(std::chrono::duration_cast<Ms>(clock.time - started_at));
        held = streaming = false;
    }

    // When `give_back` was called, from the loop's start.
    std::vector<Ms> given_back;

private:
    const FakeClock& clock;
    const Time started_at;
    std::optional<audio_ring::Consumer> ring;
};

// One answer of the loop, as the peer got it.
struct Answered {
    Ms at;
    std::uint64_t peer;
    Reply reply;
    std::uint64_t ring = 0;  // the data size of the ring it carried; 0 for none
};

// Events at moments of the test's clock, and actions of the test between them; time runs
// on to the next due tick whenever nothing is scheduled before it.
class Script final : public EventSource {
public:
    explicit Script(FakeClock& clock) : clock_(clock), start_(clock.time) {}

    Script& at(Ms when, Event event) {
        steps_.push_back({when, std::move(event)});
        return *this;
    }
    Script& at(Ms when, std::function<void()> action) {
        steps_.push_back({when, std::move(action)});
        return *this;
    }
    Script& ask(Ms when, std::uint64_t peer, Message::Kind request) {
        std::vector<std::uint8_t> bytes;
        Message{request}.encode(bytes);
        return send(when, peer, std::move(bytes));
    }
    Script& send(Ms when, std::uint64_t peer, std::vector<std::uint8_t> bytes) {
        return send(when, PeerId{peer}, std::move(bytes));
    }
    Script& ask(Ms when, PeerId peer, Message::Kind request) {
        std::vector<std::uint8_t> bytes;
        Message{request}.encode(bytes);
        return send(when, peer, std::move(bytes));
    }
    Script& send(Ms when, PeerId peer, std::vector<std::uint8_t> bytes) {
        return at(when, Request{std::move(bytes), helper_link::socket::Responder(nullptr, 0), peer});
    }

    std::expected<Event, runtime::WaitError> next(Time due) override {
        while (!steps_.empty() && start_ + steps_.front().when <= due) {
            auto step = std::move(steps_.front());
            steps_.pop_front();
            clock_.time = std::max(clock_.time, start_ + step.when);
            if (auto* action = std::get_if<std::function<void()>>(&step.what)) {
                (*action)();
                continue;
            }
            return std::move(std::get<Event>(step.what));
        }
        // A loop that should have ended long ago.
        if (due - start_ > 1h) return std::unexpected(runtime::WaitError::closed);
        clock_.time = std::max(clock_.time, due);
        return std::unexpected(runtime::WaitError::timed_out);
    }
    void answer(Request& request, const Reply& reply,
                const std::shared_ptr<helper_link::socket::Memory>& ring) override {
        answers.push_back({elapsed(), request.peer.value, reply, ring ? ring->capacity() : 0});
    }

    Ms elapsed() const { return std::chrono::duration_cast<Ms>(clock_.time - start_); }

    std::vector<Answered> answers;

private:
    struct Step {
        Ms when;
        std::variant<Event, std::function<void()>> what;
    };
    FakeClock& clock_;
    Time start_;
    std::deque<Step> steps_;
};

Reply failed(Kind kind) { return Reply{Reply::Failed{Failure(kind)}}; }
Reply failed_with(std::string text) { return Reply{Reply::Failed{Failure(Kind::Text, std::move(text))}}; }
const Reply done{Reply::Done{}};
Reply frames(std::uint64_t n) { return Reply{Reply::FramesPlayed{n}}; }

const Message::Kind pcm_44100_32{Message::Start{1, 3, 44100}};

// The loop with its fakes; it ends when the script ends it, or by its own rules.
struct Loop {
    explicit Loop(run::Origin origin = run::Origin::of(""))
        : player(clock), script(clock), server(player, std::move(origin), clock.time) {}

    int run() { return server.run(script, clock); }
    std::vector<Reply> replies() const {
        std::vector<Reply> out;
        for (const auto& a : script.answers) out.push_back(a.reply);
        return out;
    }

    testing::LogLines log;
    FakeClock clock;
    FakePlayer player;
    Script script;
    Server server;
};

const std::vector<std::string> released{"stop", "give back", "unmute"};

TEST(RunLoop, OnePeerOwnsUntilItsConnectionEnds) {
    Loop loop;
    loop.script.send(0ms, 1, std::vector<std::uint8_t>(19, 3))  // undecodable: A doesn't become the owner
        .ask(0ms, 2, Message::Dac{})                          // B does
        .ask(0ms, 1, Message::Dac{})
        .ask(0ms, 3, Message::Report{})  // a new connection of the same app is another peer
        .at(1s, Gone{PeerId{1}})         // not the owner: nothing happens
        .ask(1s, 1, Message::Report{})
        .at(2s, Gone{PeerId{2}})
        .ask(2s, 1, Message::Dac{})  // after B's end, A can own
        .ask(2s, 2, Message::Dac{})
        .at(3s, Quit{});
    EXPECT_EQ(loop.run(), 0);
    const Reply dac{Reply::Dac{loop.player.info()}};
    EXPECT_EQ(loop.replies(), (std::vector<Reply>{failed(Kind::NotUnderstood), dac, failed(Kind::InUse),
                                                  failed(Kind::InUse), failed(Kind::InUse), dac, failed(Kind::InUse)}));
    // Released at B's end, and at the end of the loop.
    std::vector<std::string> twice = released;
    twice.insert(twice.end(), released.begin(), released.end());
    EXPECT_EQ(loop.player.calls, twice);
    EXPECT_EQ(loop.log.lines(), std::vector<std::string>{"Tessaline: Done."});
}

// The app's request timed out while it was frozen, and it comes back on a new connection
// before the helper has seen the old one end: that ends the old connection as its end
// would (released once), the new one owns, the old end comes too late to release it
// again, and another process is still refused.
TEST(RunLoop, TheOwnersProcessOnANewConnectionOwnsOn) {
    using helper_link::socket::Process;
    const Process app{4242, 9000}, other{4243, 9001};
    Loop loop;
    loop.script.ask(0ms, PeerId{1, app}, Message::Dac{})
        .ask(18s, PeerId{2, app}, Message::Report{})
        .ask(18s, PeerId{3, other}, Message::Dac{})
        .at(19s, Gone{PeerId{1, app}})
        .ask(20s, PeerId{2, app}, Message::Dac{})
        .at(21s, Quit{});
    EXPECT_EQ(loop.run(), 0);
    const Reply dac{Reply::Dac{loop.player.info()}};
    EXPECT_EQ(loop.replies(), (std::vector<Reply>{dac, Reply{loop.player.report()}, failed(Kind::InUse), dac}));
    std::vector<std::string> twice = released;  // at the new connection, and at the end
    twice.insert(twice.end(), released.begin(), released.end());
    EXPECT_EQ(loop.player.calls, twice);
}

TEST(RunLoop, RequestsAreCarriedOutAndAnswered) {
    Loop loop;
    loop.script.ask(0ms, 1, Message::Volume{})
        .ask(0ms, 1, Message::SetVolumeDb{-30.5f})
        .ask(0ms, 1, Message::SetMute{true})
        .ask(0ms, 1, Message::Report{})
        .ask(0ms, 1, Message::Stop{})
        .ask(0ms, 1, Message::Pause{})
        .ask(0ms, 1, Message::ReturnDac{})
        .at(0ms, [&] { loop.player.dac.reset(); })
        .ask(0ms, 1, Message::Dac{})
        .at(1s, Quit{});
    loop.run();
    const Reply volume{Reply::Volume{-20.0f, helper_link::message::VolumeRange{-127, 0}}};
    EXPECT_EQ(loop.replies(), (std::vector<Reply>{volume, done, done, Reply{helper_link::message::Report{}}, done, done,
                                                  done, Reply{Reply::Dac{}}}));
    EXPECT_EQ(std::vector<std::string>(loop.player.calls.begin(), loop.player.calls.begin() + 5),
              (std::vector<std::string>{"volume -30", "mute", "stop", "pause", "give back"}));
}

TEST(RunLoop, TheStreamStateAnswersFramesAndResumeWhenNoStreamRuns) {
    Loop loop;
    auto& s = loop.script;
    s.ask(0ms, 1, Message::FramesPlayed{})  // before any Start
        .ask(0ms, 1, Message::Resume{})
        .ask(0ms, 1, pcm_44100_32)
        .at(0ms, [&] { loop.player.frames = 500; })
        .ask(0ms, 1, Message::FramesPlayed{})
        .ask(0ms, 1, Message::Stop{})
        .ask(0ms, 1, Message::FramesPlayed{})  // still answered with the total
        .ask(0ms, 1, Message::Resume{})        // nothing to resume after a Stop
        .ask(0ms, 1, pcm_44100_32)
        .ask(0ms, 1, Message::Pause{})
        .ask(0ms, 1, Message::Resume{})  // the same ring again
        .ask(0ms, 1, Message::ReturnDac{})  // while it streams
        .ask(0ms, 1, Message::FramesPlayed{})
        .ask(0ms, 1, Message::Resume{})
        .ask(0ms, 1, pcm_44100_32)  // a new Start runs again
        .ask(0ms, 1, Message::Pause{})
        .ask(0ms, 1, Message::ReturnDac{})  // not streaming: the state stays
        .ask(0ms, 1, Message::FramesPlayed{})
        .at(0ms, Quit{});
    loop.run();
    EXPECT_EQ(loop.replies(),
              (std::vector<Reply>{failed(Kind::Stopped), failed(Kind::Stopped), done, frames(500), done, frames(500),
                                  failed(Kind::NoDac), done, done, done, done, failed(Kind::Returned),
                                  failed(Kind::Returned), done, done, done, frames(0)}));
}

TEST(RunLoop, AfterASleepNoticeStartWaitsASleepWindowUnlessTheWakeComes) {
    Loop loop;
    auto [acknowledge, acknowledged] = runtime::oneshot::channel<std::monostate>();
    auto [acknowledge_again, acknowledged_again] = runtime::oneshot::channel<std::monostate>();
    loop.script.ask(0ms, 1, pcm_44100_32)
        .at(1s, Sleep{std::move(acknowledge)})
        .ask(2s, 1, Message::FramesPlayed{})  // the stream went with the sleep
        .ask(31s, 1, pcm_44100_32)
        .ask(62s, 1, pcm_44100_32)  // 61 s after the notice
        .at(63s, Sleep{std::move(acknowledge_again)})
        .at(64s, Wake{})
        .ask(65s, 1, pcm_44100_32)
        .at(66s, Quit{});
    loop.run();
    EXPECT_EQ(loop.replies(), (std::vector<Reply>{done, failed(Kind::Asleep), failed(Kind::Asleep), done, done}));
    EXPECT_TRUE(acknowledged.wait(testing::deadline()));
    EXPECT_TRUE(acknowledged_again.wait(testing::deadline()));
    // The notice stopped the stream and gave the DAC back before it was acknowledged.
    EXPECT_EQ(std::vector<std::string>(loop.player.calls.begin(), loop.player.calls.begin() + 4),
              (std::vector<std::string>{"stop", "start 44100", "stop", "give back"}));
}

TEST(RunLoop, StartFindsTheSettingAndMakesARingOfOneSecondRoundedUp) {
    struct Case {
        Message::Start start;
        std::uint64_t ring;
    };
    const Case cases[] = {
        {{1, 3, 44100}, 524288},   // PCM, 4-byte subslots: 352800 bytes a second
        {{1, 4, 88200}, 1048576},  // DSD64: 88200 frames of 8 bytes
        {{1, 1, 48000}, 262144},   // PCM, 2-byte subslots: 192000
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.script.ask(0ms, 1, c.start).at(0ms, Quit{});
        loop.run();
        ASSERT_EQ(loop.script.answers.size(), 1u);
        EXPECT_EQ(loop.script.answers[0].reply, done) << c.start.rate;
        EXPECT_EQ(loop.script.answers[0].ring, c.ring) << c.start.rate;
        ASSERT_TRUE(loop.player.started);
        EXPECT_EQ(loop.player.started->setting.alternate, c.start.alternate);
        EXPECT_EQ(loop.player.started->rate, c.start.rate);
    }
}

TEST(RunLoop, StartWithoutADacOrAMatchingSettingFailsAndLeavesTheStreamAlone) {
    Loop loop;
    loop.script.ask(0ms, 1, pcm_44100_32)
        .at(0ms, [&] { loop.player.frames = 500; })
        .ask(0ms, 1, Message::Start{1, 3, 12345})  // no such rate
        .ask(0ms, 1, Message::Start{1, 9, 44100})  // no such setting
        .ask(0ms, 1, Message::FramesPlayed{})      // the old stream still counts
        .at(0ms, [&] { loop.player.dac.reset(); })
        .ask(0ms, 1, pcm_44100_32)
        .ask(0ms, 1, Message::FramesPlayed{})
        .at(0ms, Quit{});
    loop.run();
    EXPECT_EQ(loop.replies(), (std::vector<Reply>{done, failed(Kind::NotUnderstood), failed(Kind::NotUnderstood),
                                                  frames(500), failed(Kind::NoDac), frames(500)}));
    EXPECT_EQ(loop.script.answers[1].ring, 0u);
    EXPECT_EQ(std::count(loop.player.calls.begin(), loop.player.calls.end(), "start 44100"), 1);
}

// Once the old stream was stopped for a new Start that then fails, a frame count must say
// why no stream runs, not count on from 0 as if the new one did.
TEST(RunLoop, AStartThatFailsAfterTheOldStreamStoppedLeavesItsFailureAsTheState) {
    Loop loop;
    const OutputError taken = OutputError::with_message("another program is using the DAC");
    loop.script.ask(0ms, 1, pcm_44100_32)
        .at(0ms, [&] {
            loop.player.frames = 500;
            loop.player.start_failure = taken;
        })
        .ask(0ms, 1, pcm_44100_32)
        .ask(0ms, 1, Message::FramesPlayed{})
        .ask(0ms, 1, Message::Resume{})
        .at(0ms, [&] { loop.player.start_failure = OutputError(OutputError::Kind::Unplugged); })
        .ask(0ms, 1, pcm_44100_32)
        .ask(0ms, 1, Message::FramesPlayed{})
        .at(0ms, Quit{});
    loop.run();
    EXPECT_EQ(loop.replies(),
              (std::vector<Reply>{done, failed_with("another program is using the DAC"),
                                  failed_with("another program is using the DAC"),
                                  failed_with("another program is using the DAC"), failed(Kind::Unplugged),
                                  failed(Kind::Unplugged)}));
    EXPECT_EQ(loop.script.answers[1].ring, 0u);
}

TEST(RunLoop, WithoutAnOwnerForThirtySecondsItEnds) {
    Loop loop;
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(loop.script.elapsed(), 30s);
    EXPECT_EQ(loop.player.calls, released);
    EXPECT_EQ(loop.log.lines(),
              (std::vector<std::string>{"Tessaline: No app has used it for 30 s.", "Tessaline: Done."}));
}

TEST(RunLoop, AnOwnerSilentForFifteenSecondsLosesAHeldDacAndThirtySecondsLaterItEnds) {
    Loop loop;
    loop.script.ask(0ms, 1, pcm_44100_32).ask(10s, 1, Message::Report{});
    EXPECT_EQ(loop.run(), 0);
    // Released at 25 s, and again at the end.
    EXPECT_EQ(loop.player.given_back, (std::vector<Ms>{25s, 55s}));
    EXPECT_EQ(loop.script.elapsed(), 55s);
}

TEST(RunLoop, AnOwnerSilentWithoutAHeldDacStaysTheOwner) {
    Loop loop;
    loop.script.ask(0ms, 1, Message::Dac{}).ask(100s, 2, Message::Dac{}).at(101s, Quit{});
    loop.run();
    ASSERT_EQ(loop.script.answers.size(), 2u);
    EXPECT_EQ(loop.script.answers[1].reply, failed(Kind::InUse));
    EXPECT_EQ(loop.player.calls, released);  // only at the end
}

// The helper's executable is replaced while it holds a DAC: it ends only once no DAC has
// been held for more than 6 s.
TEST(RunLoop, AReplacedExecutableEndsTheLoopOnceNoDacWasHeldForMoreThanSixSeconds) {
    testing::TempFolder folder;
    const std::string path = folder.path() + "/tessaline-helper";
    std::ofstream(path) << "the old helper";
    Loop loop(run::Origin::of(path));
    loop.script.ask(0ms, 1, pcm_44100_32)
        .at(500ms,
            [&] {
                std::ofstream(path + ".new") << "the new helper";
                std::filesystem::rename(path + ".new", path);
            })
        .ask(10s, 1, Message::Report{})
        .ask(20s, 1, Message::ReturnDac{});
    EXPECT_EQ(loop.run(), 0);
    // The last tick that found the DAC held was at 19 s; 25 s is exactly 6 s later.
    EXPECT_EQ(loop.script.elapsed(), 26s);
    EXPECT_EQ(loop.log.lines(), (std::vector<std::string>{"Tessaline: Replaced or deleted.", "Tessaline: Done."}));
}

TEST(RunLoop, ADeletedExecutableEndsTheLoopAtTheFirstTickWithoutADac) {
    testing::TempFolder folder;
    const std::string path = folder.path() + "/tessaline-helper";
    std::ofstream(path) << "the helper";
    Loop loop(run::Origin::of(path));
    loop.script.ask(0ms, 1, Message::Dac{}).at(1500ms, [&] { std::filesystem::remove(path); });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(loop.script.elapsed(), 2s);
    EXPECT_EQ(loop.log.lines(), (std::vector<std::string>{"Tessaline: Replaced or deleted.", "Tessaline: Done."}));
}

TEST(RunLoop, EndsWhenEverySenderIsGone) {
    struct Closed final : EventSource {
        std::expected<Event, runtime::WaitError> next(Time) override {
            return std::unexpected(runtime::WaitError::closed);
        }
        void answer(Request&, const Reply&, const std::shared_ptr<helper_link::socket::Memory>&) override {}
    } closed;
    FakeClock clock;
    FakePlayer player(clock);
    testing::LogLines log;
    Server server(player, run::Origin::of(""), clock.time);
    EXPECT_EQ(server.run(closed, clock), 0);
    EXPECT_EQ(player.calls, released);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Tessaline: Done."});
}

TEST(Ring, MemoryTheSystemCantMakeFailsWithItsText) {
    auto made = make_ring(4096);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->first->capacity(), 4096u);
    EXPECT_EQ(made->second.buffered(), 0u);
    auto refused = make_ring(std::uint64_t{1} << 63);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Failure(Kind::Text, std::error_code(EINVAL, std::generic_category()).message()));
}

}  // namespace
}  // namespace helper::server
