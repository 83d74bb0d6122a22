/*
 * Turns a snapshot of the helper, network, DAC, check and session into the finished texts and
 * flags that a front end shows. view() first derives a few shared conditions, then face() tries
 * the rule groups in a fixed order, and the first match decides state, title, text and button. The
 * check dialog, fault count and limits are worked out apart from that, so they are filled in
 * whichever face wins. dac_setup holds the part that depends only on the DAC and the confirmed
 * list, so a caller can keep it and pass it in again. Nothing is stored here between calls.
 */
#include "app_bridge/view.hpp"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <uac2/caps.hpp>

namespace app_bridge::view {
namespace {

using app::HelperState;
using app::Snapshot;
using app_core::session::Reason;
using dsd_codec::Format;
using uac2::caps::Capabilities;
using Action = CheckButton::Action;
using Button = View::Button;
using State = View::State;

constexpr std::string_view product = "Tessaline";
// An unreachable helper counts as starting for this long.
constexpr auto starting_time = std::chrono::seconds{15};
// The helper queues at most this much audio ahead of the bus; more shows as full.
constexpr std::uint64_t full_buffer_ms = 64;

// The state and what goes with it, decided by the first of the rules below that applies.
struct Face {
    Face(State state, std::string title, std::string text, std::string_view status,
         Button button = Button::None, std::optional<std::string> notify = std::nullopt)
        : state(state), title(std::move(title)), text(std::move(text)), status(status), button(button),
          notify(std::move(notify)) {}

    State state;
    std::string title;
    std::string text;
    // Doesn't own its text, so it must point at something that outlives the Face. The rules here
    // give it string literals.
    std::string_view status;  // the word before who has the DAC
    Button button;
    std::optional<std::string> notify;
};

// What the rules read besides the snapshot.
struct Derived {
    bool runs = false;  // the helper answered
    // This and `limits` refer into the DacSetup given to derive, which must outlive this object.
    const std::optional<Capabilities>& setup;
    bool dsd_on = false;
    bool can_check = false;
    bool suggest = false;  // offer the check: it can run and native DSD is still off
    const std::string& limits;
};

Derived derive(const Snapshot& snapshot, const DacSetup& dac) {
    Derived derived{.setup = dac.caps, .limits = dac.limits};
    derived.runs = std::holds_alternative<HelperState::Running>(snapshot.helper.kind);
    // Without capabilities, `dsd_on`, `can_check` and `suggest` all stay false.
    if (const auto& setup = derived.setup) {
        derived.dsd_on = setup->dsd_wire().has_value();
        const bool idle = !snapshot.report.streaming && !snapshot.paused;
        // Playing or paused music rules out a new check, but a check that already exists doesn't
        // rule itself out.
        derived.can_check = derived.runs && (snapshot.check || idle) && dac.checkable;
    }
    derived.suggest = derived.can_check && !derived.dsd_on;
    return derived;
}

// Counters from another process may be anything: a sum that wrapped would read as
// "Bit-perfect" for a stream full of faults.
std::uint64_t saturating_sum(std::initializer_list<std::uint64_t> counts) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    // Compares with the room left instead of adding first, since the addition itself could wrap.
    // With `sum` one below the maximum and a count of 2, 2 > 1 holds and the sum stays at the
    // maximum.
    for (auto count : counts) sum = count > most - sum ? most : sum + count;
    return sum;
}

// Stage 5 is the success that dialog() reports, stage 6 an ending without it. Every other stage
// counts as still going on.
bool finished(const app_core::check::Check& check) { return check.stage[0] == 5 || check.stage[0] == 6; }

std::string khz_label(std::uint32_t rate) { return uac2::caps::khz(rate) + " kHz"; }

// Cut, not rounded: 22579200 gives "22.5 MHz".
std::string mhz_label(std::uint32_t rate) {
    return std::to_string(rate / 1'000'000) + "." + std::to_string(rate / 100'000 % 10) + " MHz";
}

// First a helper that doesn't run, which explains everything else. None when it runs.
std::optional<Face> helper_face(const HelperState& helper) {
    // std::visit needs an overload for every kind the helper can be in, so a new kind without a
    // rule doesn't compile.
    struct Rules {
        std::optional<Face> operator()(HelperState::Running) const { return std::nullopt; }
        std::optional<Face> operator()(const HelperState::Unreachable& unreachable) const {
            // The limit itself is already too long: just under 15 seconds reads as starting,
            // exactly 15 as stuck.
            if (unreachable.elapsed < starting_time)
                return Face{State::NoHelper, "Starting", "The background helper is starting.", "Starting"};
            return Face{State::StuckHelper, "The helper isn't running", "Quit Tessaline and open it again.",
                        "Not connected"};
        }
        std::optional<Face> operator()(HelperState::NeedsApproval) const {
            return Face{State::Setup, "One switch to turn on",
                        "Tessaline needs your permission to send audio straight to your DAC. "
                        "Turn it on, and enter your password when the system asks.",
                        "Needs your permission", Button::OpenLoginItems};
        }
        std::optional<Face> operator()(HelperState::AlreadyOpen) const {
            return Face{State::NoHelper, "Tessaline is already open",
                        "Another copy is using the DAC. Quit that one first.", "Not connected"};
        }
        std::optional<Face> operator()(HelperState::WrongHelper) const {
            return Face{State::WrongHelper, "Restart Tessaline",
                        "Its background helper is from another version. Quit Tessaline and open it again.",
                        "Not connected"};
        }
    };
    return std::visit(Rules{}, helper.kind);
}

// Then the network while the DAC is free, the DAC's presence, a check waiting for answers.
std::optional<Face> setting_face(const Snapshot& snapshot) {
    // While the DAC is held, both network rules are skipped, so an offline message doesn't cover
    // the track being played.
    const bool held = snapshot.report.held;
    if (snapshot.server_problem && !held)
        return Face{State::Network, "Players can't connect",
                    capitalize(*snapshot.server_problem) + ". Tessaline keeps trying.", "Offline"};
    if (snapshot.unheard && !held)
        return Face{State::Network, "Players can't find Tessaline",
                    "A firewall is dropping its announcements. Allow SSDP (UDP port 1900) in the firewall's "
                    "settings. That's how players on this computer find it.",
                    "Hidden", Button::OpenLocalNetwork};
    // Comes before the check and the session rules, which can then count on a DAC being there.
    if (!snapshot.dac)
        return Face{State::NoDac, "Connect your DAC", "Plug in a USB DAC. It appears here by itself.",
                    "No DAC connected"};
    // A finished check falls through: its result stays in the dialog while the face returns to
    // what the later rules say.
    if (snapshot.check && !finished(*snapshot.check))
        return Face{State::Checking, "Checking your DAC", "Answer in the window that is open.", "Checking",
                    Button::CheckDsd};
    return std::nullopt;
}

// Title and text for a track whose rate the DAC refused: either the DAC's highest rate
// of the track's family to set in the player, or advice to let the player convert.
std::pair<std::string, std::string> refused_rate(Format track, const std::optional<Capabilities>& setup) {
    // Finds the highest rate among the DAC's formats of the track's own kind, PCM or DSD. It stays
    // empty when the capabilities are unknown or hold no format of that kind.
    std::optional<Format> best;
    if (setup) {
        for (const auto& format : setup->formats())
            if (format.pcm == track.pcm && (!best || format.rate >= best->rate)) best = format;
    }
    // A lower maximum helps only if the DAC's best rate is below the track's. A DSD track at
    // 11289600 on a DAC that reaches 5644800 gives "DSD256 is too high" and advises DSD128. If the
    // best rate is equal or higher, the track's own rate is what the DAC lacks, and the advice
    // below is to convert.
    if (best && best->rate < track.rate) {
        const std::string family = best->pcm ? "PCM" : "DSD";
        const std::string target = best->pcm ? khz_label(best->rate) : rate_label(*best);
        return {rate_label(track) + " is too high", "Your DAC plays up to " + rate_label(*best) +
                                                        ". Set your player's maximum " + family +
                                                        " rate to " + target + "."};
    }
    const std::string rate = track.pcm ? khz_label(track.rate) : mhz_label(track.rate);
    return {"This " + rate_label(track) + " isn't supported",
            "Your DAC can't play " + rate + ". Let your player convert it."};
}

// Then the session's refusal of the track, or why it stopped playing it.
Face problem_face(const Reason& reason, const Derived& derived) {
    std::string title;
    std::string text;
    Button button = Button::ShowHow;
    switch (reason.kind) {
    case Reason::Kind::Rate:
        std::tie(title, text) = refused_rate(reason.format, derived.setup);
        break;
    case Reason::Kind::NoNativeDsd:
        title = "This DAC has no native DSD";
        text = "Let your player convert DSD to PCM.";
        break;
    case Reason::Kind::Unconfirmed:
        title = "Native DSD is off for this DAC";
        // The check is offered only when it can run now; otherwise the button stays ShowHow and
        // the text doesn't mention a check.
        if (derived.suggest) {
            text = "A one-minute check turns it on. Until then, let your player convert DSD to PCM.";
            button = Button::CheckDsd;
        } else {
            text = "We haven't confirmed that this model plays it safely. Let your player convert DSD to PCM.";
        }
        break;
    case Reason::Kind::TooManyBits:
        title = "The track has too many bits";
        text = "Set your player's maximum to the number of bits your DAC supports.";
        break;
    case Reason::Kind::Stopped:
        // Returns before `notify` is built, so a stop shows in the view without a notification,
        // unlike the refusals.
        return Face{State::Problem, "Playback stopped", capitalize(reason.text) + ". Press Play again.",
                    "Stopped"};
    }
    // Must be put together before the return below moves `title` and `text` away.
    std::string notify = title + ". " + text;
    return Face{State::Problem, std::move(title), std::move(text), "Refused", button, std::move(notify)};
}

// Last: ready, playing, or a held DAC waiting to go back.
Face playback_face(const Snapshot& snapshot, const Derived& derived) {
    const auto& format = snapshot.detail.format;
    // Both are needed to speak of a track: a format left over after the DAC was given back still
    // reads as ready, and so does a held DAC without a format.
    if (!snapshot.report.held || !format) {
        std::string text = derived.suggest
                               ? "PCM works now. Native DSD needs a short check on this DAC. Choose Tessaline "
                                 "as the output in your player, and set its maximum to "
                               : "Choose Tessaline as the output in your player. Set its maximum to ";
        text += derived.limits + ".";
        return Face{State::Ready, "Ready to play", std::move(text), "Ready",
                    derived.suggest ? Button::CheckDsd : Button::None};
    }
    if (snapshot.report.streaming)
        return Face{State::Playing, rate_label(*format), format_label(*format), "Playing"};
    // Here the DAC is held but nothing streams. The same word opens the text and becomes the
    // status.
    const std::string_view word = snapshot.paused ? "Paused" : "Stopped";
    // Without a countdown in the report this shows "0 seconds".
    const std::uint32_t seconds = snapshot.report.seconds.value_or(0);
    return Face{State::Paused, rate_label(*format),
                std::string(word) + ". The DAC goes back to the system in " + std::to_string(seconds) +
                    (seconds == 1 ? " second." : " seconds."),
                word};
}

// The order of these calls is the priority. By the time playback_face runs, the helper answers, a
// DAC is present, no check is unfinished and the session has given no reason, so its text needn't
// allow for those cases. Moving a rule up or down changes what the user sees when several apply.
Face face(const Snapshot& snapshot, const Derived& derived) {
    if (auto face = helper_face(snapshot.helper)) return std::move(*face);
    if (auto face = setting_face(snapshot)) return std::move(*face);
    if (const auto& reason = snapshot.detail.reason) return problem_face(*reason, derived);
    return playback_face(snapshot, derived);
}

std::string ownership(const Snapshot& snapshot, const Derived& derived) {
    // Being held comes first. The system is named as the owner only if the helper answered;
    // otherwise nothing is claimed about who has the DAC.
    if (snapshot.report.held) return ", DAC in use";
    if (snapshot.dac && derived.runs) return ", the system has the DAC";
    return {};
}

std::string quality(std::uint64_t faults) {
    if (faults == 0) return "Bit-perfect";
    if (faults == 1) return "Interrupted once since it started";
    return "Interrupted " + std::to_string(faults) + " times since it started";
}

CheckDialog dialog(const app_core::check::Check& check, const Derived& derived) {
    // What `detail` means depends on the stage: in 2 its parity tells the first try from the
    // second, in the listening stages it tells whether the tone was raised, and in 6 it picks the
    // ending.
    const auto [stage, detail] = check.stage;
    // A check can end without success while native DSD was on already, so the endings take this
    // sentence from the current setup, not from the check.
    const std::string reminder =
        derived.dsd_on ? "Native DSD is still on." : "Native DSD is still off. PCM works as before.";
    const std::string advice = "Take your headphones off, and turn down your amplifier or speakers.";
    const std::string quiet =
        "The tone is quiet. If you can't hear it, put your headphones on or come closer.";
    const std::vector<Action> answers = {Action::Clean, Action::Noise, Action::Nothing};

    CheckDialog out;
    out.listening = stage == 0 || stage == 1 || stage == 3;
    std::vector<Action> actions;
    if (stage == 2) {
        if (detail % 2 == 0) {
            out.title = "Before we start";
            out.text = advice + " Then play a quiet tone, and say what you hear.";
        } else {
            out.title = "Let's try the other setting";
            out.text = "The first one isn't right for your DAC, and there are only two. " + advice;
        }
        actions = {Action::Play, Action::Close};
    } else if (out.listening) {
        // Stage 0 keeps the hint about the quiet tone at any detail. In stages 1 and 3 a detail
        // other than 0 asks the user to turn the volume up by hand.
        if (detail == 0 || stage == 0) {
            out.title = detail == 0 ? "What do you hear?" : "A little louder";
            out.text = quiet;
        } else {
            out.title = "Turn your volume up a little";
            out.text =
                "Tessaline can't make the tone louder on this DAC. Turn up the DAC or your amplifier slowly.";
        }
        // An answer counts only once the tone is there to be heard.
        if (!check.settling) actions = answers;
        // Added even while the tone settles, so there is a way out before the answers appear.
        actions.push_back(Action::Stop);
    } else if (stage == 4) {
        out.title = "What did you hear?";
        out.text = "The tone has ended. You can play it again.";
        // The answers stay open after the tone has ended, next to playing it again.
        actions = answers;
        actions.insert(actions.end(), {Action::Play, Action::Close});
    } else if (stage == 5) {
        out.title = "Native DSD is on";
        out.text = "Set your player's maximum to " + derived.limits + ".";
        actions = {Action::Save, Action::Close};
    } else {
        // Stage 6, and any stage not named above, ends here. A detail above 2 reads as a check
        // that didn't start.
        if (detail == 0) {
            out.title = "Native DSD stays off";
            out.text = "Your DAC made noise with both settings. PCM works as before.";
        } else if (detail == 1) {
            out.title = "No tone was heard";
            out.text = "Check the cable and the volume, then start the check again. " + reminder;
        } else if (detail == 2) {
            out.title = "The check was interrupted";
            out.text = "Music started, or the DAC was disconnected. " + reminder;
        } else {
            out.title = "The check didn't start";
            out.text = "Tessaline couldn't turn down this DAC's volume. " + reminder;
        }
        actions = {Action::Save, Action::Close};
    }
    for (auto action : actions) out.buttons.push_back(check_button(action, finished(check)));
    return out;
}

}  // namespace

// Gathers what view() needs to know of the DAC itself. Without a DAC, or when its capabilities
// can't be had, `caps` stays empty and `checkable` and `limits` keep their defaults; the confirmed
// text is filled in either way.
DacSetup dac_setup(const uac2::confirmed::Confirmed& confirmed, const std::optional<helper_link::message::DacInfo>& dac) {
    DacSetup setup;
    setup.confirmed = confirmed.text();
    const app_core::check::Setup list{confirmed};
    if (dac) {
        // The confirmed list is applied before anything is read from the capabilities, so
        // `checkable` and `limits` below describe the DAC with that list taken into account.
        if (auto caps = dac->capabilities()) setup.caps = list.apply(*caps);
    }
    if (setup.caps) {
        setup.checkable = list.can_check(*setup.caps);
        setup.limits = setup.caps->limits();
    }
    return setup;
}

// Works out the setup anew on each call; the overload below takes one made earlier.
View view(const Snapshot& snapshot) { return view(snapshot, dac_setup(snapshot.confirmed, snapshot.dac)); }

// `setup` must belong to the snapshot's own DAC and confirmed list, as nothing here compares them.
View view(const Snapshot& snapshot, const DacSetup& setup) {
    const Derived derived = derive(snapshot, setup);
    Face chosen = face(snapshot, derived);
    const auto& report = snapshot.report;
    // The three kinds of fault count alike: 1 gap and 2 underruns give "Interrupted 3 times since
    // it started".
    const std::uint64_t faults = saturating_sum({report.gaps, report.underruns, report.bad_packets});
    // `bit_perfect` needs the Playing state as well as zero faults, while `quality` reads
    // "Bit-perfect" at zero faults in any state. A lowest queue of 80 ms shows as 64.
    return View{
        .state = chosen.state,
        .dac = snapshot.dac ? snapshot.dac->name : std::string(product),
        .status = std::string(chosen.status) + ownership(snapshot, derived),
        .title = std::move(chosen.title),
        .text = std::move(chosen.text),
        .held = report.held,
        .button = chosen.button,
        .bit_perfect = chosen.state == State::Playing && faults == 0,
        .quality = quality(faults),
        .faults = faults,
        .lowest_buffer_ms = std::min(report.lowest_queue_ms, full_buffer_ms),
        .clock = khz_label(snapshot.detail.clock),
        .limits = derived.limits,
        .notify = std::move(chosen.notify),
        .check = snapshot.check ? std::optional{dialog(*snapshot.check, derived)} : std::nullopt,
        .can_check = derived.can_check,
        .dsd_on = derived.dsd_on,
        .confirmed = setup.confirmed,
    };
}

std::string rate_label(Format format) {
    if (format.pcm) return "PCM " + khz_label(format.rate);
    // DSD rates are multiples of 44.1 kHz or of 48 kHz.
    const std::uint32_t base = format.rate % 48'000 == 0 ? 48'000 : 44'100;
    // Both families share their labels: 11289600 / 44100 and 12288000 / 48000 are each 256, so
    // both read "DSD256".
    return "DSD" + std::to_string(format.rate / base);
}

std::string format_label(Format format) {
    if (format.pcm) return std::to_string(format.bits) + "-bit";
    // The rate in MHz tells apart the two families that rate_label gives the same name.
    return "native, " + mhz_label(format.rate);
}

// `finished` matters to Close alone, which reads "Done" after the check has ended and "Not now"
// before.
CheckButton check_button(Action action, bool finished) {
    switch (action) {
    case Action::Play:
        return {action, "Play the tone", std::nullopt};
    case Action::Clean:
        return {action, "Clean tone", "A steady whistle, with silence behind it"};
    case Action::Noise:
        return {action, "Hiss or noise", "Noise as loud as the whistle, or louder"};
    case Action::Nothing:
        return {action, "Nothing", "No sound at all"};
    case Action::Stop:
        return {action, "Stop", std::nullopt};
    case Action::Save:
        return {action, "Save report\u2026", std::nullopt};
    case Action::Close:
        return {action, finished ? "Done" : "Not now", std::nullopt};
    }
    // Reaching this is undefined behaviour, so a new action needs its case above before any dialog
    // uses it.
    std::unreachable();
}

}  // namespace app_bridge::view
