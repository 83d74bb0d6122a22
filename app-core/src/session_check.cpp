// The native-DSD check as the run task carries it out: its codes, the tone's 20 ms step and
// every end. It answers each failure with an outcome, never an error, and always leaves the
// DAC as it found it: the output stopped, then the volume put back, then the mute.

#include <algorithm>
#include <limits>

#include "app_core/check.hpp"
#include "app_core/session.hpp"

namespace app_core::session {

namespace asio = boost::asio;
using check::Code;
using check::Outcome;
using check::Stage;

namespace {

using namespace std::chrono_literals;

// The tone's volume opens at -20 dB and each replay after "nothing" is 10 dB louder, but
// never louder than the user had it, nor below the DAC's minimum.
float tone_volume(float current, std::uint8_t tries, float floor) {
    return std::min(current, std::max(-20.0f + 10.0f * tries, floor));
}

// The re-read after the output settled: the volume may be at most this far above the target.
constexpr float volume_slack_db = 1.0f;
// The output has settled this long after the play before the tone begins.
constexpr auto settle = 1200ms;
// The tone ends by itself after this long.
constexpr auto tone_length = 20s;

std::uint8_t byte(Stage stage) { return static_cast<std::uint8_t>(stage); }

void set(check::Check& check, Stage stage, std::uint8_t detail) {
    check.stage = {byte(stage), detail};
    check.settling = false;
}

// Stages 0 to 4: listening, or waiting for play or an answer.
bool running(const check::Check& check) { return check.stage[0] <= byte(Stage::Answer); }

}  // namespace

bool Runner::tone_plays() const { return checker_ && checker_->playing; }

void Runner::publish_check() {
    check_.send(checker_ ? std::optional<check::Check>(checker_->check) : std::nullopt);
}

asio::awaitable<void> Runner::check(Code code) {
    switch (code) {
        case Code::Open: open_check(); break;
        case Code::Play:
            if (checker_ && !checker_->playing && running(checker_->check)) co_await play_tone();
            break;
        case Code::Stop:
            if (checker_ && output_ && checker_->playing) stop_listening();
            break;
        case Code::Close:
            if (checker_ && output_) {
                end_check(Outcome::Interrupted);
                publish_check();
                checker_.reset();
            }
            break;
        case Code::Clean:
        case Code::Noise:
        case Code::Nothing:
            if (checker_ && output_ && caps_) {
                co_await answer(code);
                // Applies the list the answer may have changed and republishes the formats.
                refresh();
            }
            break;
    }
    publish_check();
}

void Runner::open_check() {
    if (pipeline_ || source_ || !caps_ || !setup_.can_check(*caps_)) return;
    if (checker_ && running(checker_->check)) return;
    checker_.emplace();
    set(checker_->check, Stage::Ready, 0);
}

asio::awaitable<void> Runner::answer(Code code) {
    auto& checker = *checker_;
    // An answer counts only once the tone was there to be heard.
    const bool heard =
        (checker.playing && checker.playing->tone_began) || checker.check.stage[0] == byte(Stage::Answer);
    if (!heard) co_return;
    stop_tone();
    checker.check.results.emplace_back(checker.wire, static_cast<std::uint8_t>(code));
    const auto model = caps_->id();
    bool replay = false;
    switch (code) {
        case Code::Clean:
            setup_.confirmed.add(model, checker.wire);
            set(checker.check, Stage::Accepted, 0);
            break;
        case Code::Nothing:
            if (checker.tries < 2) {
                ++checker.tries;
                replay = true;
            } else {
                set(checker.check, Stage::Ended, static_cast<std::uint8_t>(Outcome::NothingHeard));
            }
            break;
        case Code::Noise:
            // An order the list had confirmed is no longer trusted.
            if (setup_.confirmed.order(model) == checker.wire) setup_.confirmed.forget(model);
            if (!checker.tried_other) {
                checker.wire = std::holds_alternative<dsd_codec::pack::DsdU32Be>(checker.wire)
                                   ? dsd_codec::pack::Wire{dsd_codec::pack::DsdU32Le{}}
                                   : dsd_codec::pack::Wire{dsd_codec::pack::DsdU32Be{}};
                checker.tried_other = true;
                checker.tries = 0;
                set(checker.check, Stage::Ready, 1);
            } else {
                set(checker.check, Stage::Ended, static_cast<std::uint8_t>(Outcome::NoisyBothWays));
            }
            break;
        case Code::Open:
        case Code::Play:
        case Code::Stop:
        case Code::Close: break;  // not answers: never passed here
    }
    confirmed_.send(setup_.confirmed);
    if (replay) co_await play_tone();
}

asio::awaitable<void> Runner::play_tone() {
    std::optional<uac2::caps::Choice> choice;
    if (checker_ && caps_) choice = checker_->choice(*caps_);
    std::optional<audio_ring::Producer> producer;
    if (choice && output_) {
        // How it failed is not shown: the check ends as interrupted.
        auto started = co_await start_output(*choice);
        if (started) producer.emplace(std::move(*started));
    }
    if (!producer) {
        end_check(Outcome::Interrupted);
        co_return;
    }
    set_up_tone(*choice, std::move(*producer));
}

void Runner::set_up_tone(const uac2::caps::Choice& choice, audio_ring::Producer producer) {
    auto& checker = *checker_;
    const auto status = status_.get();
    const float floor = status.range ? status.range->min : std::numeric_limits<float>::lowest();
    std::optional<check::Playing::Lowered> lowered;
    if (const auto current = output_->volume_db()) {
        const float target = tone_volume(*current, checker.tries, floor);
        output_->set_volume_db(target);
        lowered = check::Playing::Lowered{*current, target};
    }
    if (status.mute) output_->set_mute(false);
    checker.playing.emplace(check::Playing{dsd_codec::pack::Packer(checker.wire),
                                           {},
                                           now_(),
                                           std::nullopt,
                                           std::move(producer),
                                           tone::Tone(choice.rate),
                                           lowered,
                                           status.mute});
    const bool louder = checker.tries == 0 ||
                        (lowered && lowered->target > tone_volume(lowered->before, checker.tries - 1, floor));
    set(checker.check, louder ? Stage::Sounding : Stage::SoundingNotLouder, checker.tries);
    checker.check.settling = true;
    // A DAC with a volume control whose volume can't be read can't be trusted to be quiet.
    if (status.range && !lowered) end_check(Outcome::VolumeUnchecked);
}

void Runner::tone_step() {
    auto& checker = *checker_;
    auto& playing = *checker.playing;
    if (!output_->frames_played()) {
        end_check(Outcome::Interrupted);
        return;
    }
    const auto now = now_();
    if (playing.tone_began) {
        playing.fill();
        if (now - *playing.tone_began >= tone_length) {
            stop_tone();
            checker.check.stage[0] = byte(Stage::Answer);
        }
        return;
    }
    if (now - playing.began < settle) return;
    // The DAC may not have taken the lowered volume: the tone never plays louder than asked.
    if (playing.lowered) {
        const auto volume = output_->volume_db();
        if (!volume || *volume > playing.lowered->target + volume_slack_db) {
            end_check(Outcome::VolumeUnchecked);
            return;
        }
    }
    playing.tone_began = now;
    checker.check.settling = false;
    playing.fill();
}

void Runner::stop_tone() {
    if (!tone_plays()) return;
    auto playing = std::move(*checker_->playing);
    checker_->playing.reset();
    // The output first, so that nothing sounds while the volume and the mute go back.
    if (output_) {
        output_->stop();
        if (playing.lowered) output_->set_volume_db(playing.lowered->before);
        if (playing.was_muted) output_->set_mute(true);
    }
}

void Runner::stop_listening() {
    auto& checker = *checker_;
    const bool began = checker.playing && checker.playing->tone_began;
    set(checker.check, began ? Stage::Answer : Stage::Ready, checker.tried_other ? 1 : 0);
    stop_tone();
}

void Runner::end_check(Outcome outcome) {
    if (!checker_) return;
    stop_tone();
    if (running(checker_->check)) set(checker_->check, Stage::Ended, static_cast<std::uint8_t>(outcome));
}

void Runner::interrupt_check() {
    if (!checker_) return;
    end_check(Outcome::Interrupted);
    publish_check();
}

}  // namespace app_core::session
