#pragma once

// The native-DSD check. A DAC that takes the 32-bit DSD words in the wrong byte order
// turns them into loud noise, so native DSD is offered only on models the user has
// confirmed: the check plays a quiet test tone with the DAC's volume turned down, in one
// word order and then, after noise, the other, and the user says what was heard. It runs
// inside the session's run task; these are its values and the parts that need no output.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <audio_ring/ring.hpp>
#include <dsd_codec/pack.hpp>
#include <dsd_codec/wire.hpp>
#include <uac2/caps.hpp>
#include <uac2/confirmed.hpp>

#include "app_core/backlog.hpp"
#include "app_core/tone.hpp"

namespace app_core::check {

// What the core bridge asks of the check; the numbers are the ones it sends.
enum class Code : std::uint8_t {
    // What was heard; the results keep these numbers.
    Clean = 0,
    Noise = 1,
    Nothing = 2,
    Open = 3,
    Play = 4,
    Stop = 6,
    Close = 7,
};

// The first byte of a published stage.
enum class Stage : std::uint8_t {
    Sounding = 0,           // detail: the try (0 to 2)
    SoundingNotLouder = 1,  // the same, a replay no louder than the try before
    Ready = 2,              // detail: 1 once the first order was noisy
    Answer = 4,             // the tone ended or was stopped: waiting for the answer
    Accepted = 5,           // native DSD is on for this model
    Ended = 6,              // detail: the outcome
};

// The detail byte of Ended.
enum class Outcome : std::uint8_t {
    NoisyBothWays = 0,
    NothingHeard = 1,     // in three tries
    Interrupted = 2,      // music started, the DAC changed or went away, the output failed, closed
    VolumeUnchecked = 3,  // the DAC's volume could not be turned down and checked
};

// The confirmed list, the app's copy: the check changes it.
struct Setup {
    uac2::confirmed::Confirmed confirmed;

    // The DAC's capabilities with the DSD wire the list confirms for its model.
    uac2::caps::Capabilities apply(const uac2::caps::Capabilities& caps) const { return caps.with(confirmed); }

    // The check can run on this DAC: it takes native DSD at 64, 128 or 256 times 44.1 kHz,
    // and it isn't the built-in model, whose DSD order is known.
    bool can_check(const uac2::caps::Capabilities& caps) const {
        return caps.check_format().has_value() && !caps.is_built_in();
    }
};

// The check as the panel sees it: the answers given and the stage with its detail byte.
struct Check {
    // One per answer, in order: the wire tried and the answer (0 clean, 1 noise, 2 nothing).
    std::vector<std::pair<dsd_codec::pack::Wire, std::uint8_t>> results;
    std::array<std::uint8_t, 2> stage{};
    // Sounding, but the tone hasn't begun yet (the output settles first): no answer counts
    // yet, so none is offered.
    bool settling = false;

    // The same stage, settling or not, and answers; the detail byte counts only where it
    // means something (not for Answer and Accepted).
    friend bool operator==(const Check& a, const Check& b);
};

// A tone being played, and what it changed on the DAC to be put back.
struct Playing {
    // The DAC's volume as found before the tone and as set for it (dB).
    struct Lowered {
        float before;
        float target;
    };

    dsd_codec::pack::Packer packer;     // for the wire under test
    Backlog waiting;                    // packed, not yet in the ring
    std::chrono::steady_clock::time_point began;  // the play
    std::optional<std::chrono::steady_clock::time_point> tone_began;
    audio_ring::Producer producer;
    tone::Tone tone;
    std::optional<Lowered> lowered;  // none: the volume was not touched
    bool was_muted = false;

    // Tops the ring up with packed tone.
    void fill();
};

// The check's own state in the run task.
struct Checker {
    Check check;
    std::optional<Playing> playing;
    dsd_codec::pack::Wire wire = dsd_codec::pack::DsdU32Be{};  // the order under test
    bool tried_other = false;
    std::uint8_t tries = 0;  // replays after "nothing", 0 to 2

    // The setting for the tone: the highest of DSD256, DSD128 and DSD64 the DAC takes
    // natively, with the wire under test.
    std::optional<uac2::caps::Choice> choice(const uac2::caps::Capabilities& caps) const;
};

}  // namespace app_core::check
