/*
 * Checks how a snapshot of the helper, the DAC and the renderer's report becomes the panel's view,
 * and how that view is written as JSON. Two tables hold the whole-text goldens: one settles which
 * condition wins when several are true at once, the other walks the check's window through its
 * stages. Both compare the full text and then read it back into an equal view, so a changed word,
 * field order or label fails a golden. Smaller tests cover what the tables show less well: counter
 * limits, when a check is allowed, and the label functions.
 */
#include <app_bridge/view.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace app_bridge::testing {
namespace {

using namespace std::chrono_literals;
using view::CheckButton;
using view::View;
using Action = CheckButton::Action;

// Confirmed models are listed with a space between them. The first entry alone leaves dsd_on false
// for the test DAC and adding the second turns it on, so this list is how a row asks for a DAC
// whose native DSD is already confirmed.
const std::string both_models = other_model + " " + test_dac_be;

// One row of the table: the snapshot goes in, and json is the complete text expected out, not an
// extract. A field added to the written text therefore changes every row here, and the panel text
// of the stage table as well.
struct Golden {
    std::string name;
    Snapshot snapshot;
    std::string json;
};

// The helper's state wins over the renderer's warnings.
Snapshot helper(HelperState::Kind state) {
    // The server problem and the unheard flag are set so that they can lose: a row built on this
    // whose text spoke of the network would mean that the helper's state no longer comes first. No
    // DAC is set, which is why these rows show "Tessaline" as the name and an empty limits text.
    Snapshot snapshot;
    snapshot.confirmed = uac2::confirmed::Confirmed::parse(other_model);
    snapshot.helper = {state};
    snapshot.server_problem = "other programs use all its network ports";
    snapshot.unheard = true;
    return snapshot;
}

// Works on its own copy, so it can wrap the result of idle() or refused() inside a call. The two
// codes are passed on as they are; the stage table below shows which window each pair opens.
Snapshot with_check(Snapshot snapshot, std::uint8_t stage, std::uint8_t detail) {
    snapshot.check = check(stage, detail);
    return snapshot;
}

// The rows run roughly in order of precedence: helper, network, DAC, check, reason, ready, stream.
// Several snapshots set a second condition that has to stay hidden, so dropping what looks like a
// redundant assignment can leave a row that passes without testing its precedence.
std::vector<Golden> states() {
    std::vector<Golden> out;
    // Takes its arguments by value and moves them into the row, so a named snapshot passed here is
    // copied and stays usable in the lines after it.
    auto add = [&](std::string name, Snapshot snapshot, std::string json) {
        out.push_back({std::move(name), std::move(snapshot), std::move(json)});
    };

    // The helper's state is left at its default, as it is before anything has been heard from it.
    // The text has to equal the next row's, where the helper has been unreachable for less than 15
    // seconds.
    Snapshot start_up;
    start_up.confirmed = uac2::confirmed::Confirmed::parse(other_model);
    add("start_up", start_up,
        R"({"state":"no_helper","dac":"Tessaline","status":"Starting","title":"Starting",)"
        R"("text":"The background helper is starting.","held":false,"button":"none","bit_perfect":false,)"
        R"("quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"",)"
        R"("notify":null,"check":null,"can_check":false,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // 14999 ms is the last millisecond that still counts as starting up. The next row, at exactly
    // 15 s, is the first to give "stuck_helper", so the limit itself belongs to the failed side.
    add("unreachable_under_15_s", helper(HelperState::Unreachable{14999ms}),
        R"({"state":"no_helper","dac":"Tessaline","status":"Starting","title":"Starting",)"
        R"("text":"The background helper is starting.","held":false,"button":"none","bit_perfect":false,)"
        R"("quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"",)"
        R"("notify":null,"check":null,"can_check":false,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    add("unreachable_15_s", helper(HelperState::Unreachable{15s}),
        R"({"state":"stuck_helper","dac":"Tessaline","status":"Not connected",)"
        R"("title":"The helper isn't running","text":"Quit Tessaline and open it again.","held":false,)"
        R"("button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,)"
        R"("clock":"0 kHz","limits":"","notify":null,"check":null,"can_check":false,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // Of the helper's states in this table, this is the one that offers a button, because the user
    // can solve it with a switch in the system's settings. The others either wait or ask to quit a
    // copy of the program.
    add("needs_approval", helper(HelperState::NeedsApproval{}),
        R"({"state":"setup","dac":"Tessaline","status":"Needs your permission",)"
        R"("title":"One switch to turn on","text":"Tessaline needs your permission to send audio straight )"
        R"(to your DAC. Turn it on, and enter your password when the system asks.","held":false,)"
        R"("button":"open_login_items",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz",)"
        R"("limits":"","notify":null,"check":null,"can_check":false,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // The state word is "no_helper", the same as during start-up, but the status and title differ.
    // Code that reads the view can't tell the two apart by the state alone.
    add("already_open", helper(HelperState::AlreadyOpen{}),
        R"({"state":"no_helper","dac":"Tessaline","status":"Not connected",)"
        R"("title":"Tessaline is already open","text":"Another copy is using the DAC. Quit that one first.",)"
        R"("held":false,"button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"","notify":null,"check":null,"can_check":false,)"
        R"("dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    add("wrong_helper", helper(HelperState::WrongHelper{}),
        R"({"state":"wrong_helper","dac":"Tessaline","status":"Not connected","title":"Restart Tessaline",)"
        R"("text":"Its background helper is from another version. Quit Tessaline and open it again.",)"
        R"("held":false,"button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"","notify":null,"check":null,"can_check":false,)"
        R"("dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // Both network conditions are true, and the server problem has to win: players that can't
    // connect gain nothing from a firewall hint. The problem's text is a fragment in lower case,
    // which the view capitalises and closes with ". Tessaline keeps trying."
    Snapshot network = idle();
    network.server_problem = "other programs use all its network ports";
    network.unheard = true;
    add("network_problem_before_unheard", network,
        R"({"state":"network","dac":"Test DAC","status":"Offline, the system has the DAC",)"
        R"("title":"Players can't connect","text":"Other programs use all its network ports. )"
        R"(Tessaline keeps trying.","held":false,"button":"none","bit_perfect":false,"quality":"Bit-perfect",)"
        R"("faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 192 kHz","notify":null,)"
        R"("check":null,"can_check":true,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // With the server problem empty, the unheard flag comes through and brings its own button. The
    // check stays possible in this row and the one before, since neither condition touches the
    // DAC.
    Snapshot unheard = idle();
    unheard.unheard = true;
    add("network_unheard", unheard,
        R"({"state":"network","dac":"Test DAC","status":"Hidden, the system has the DAC",)"
        R"("title":"Players can't find Tessaline","text":"A firewall is dropping its announcements. )"
        R"(Allow SSDP (UDP port 1900) in the firewall's settings. That's how players on this computer find )"
        R"(it.","held":false,)"
        R"("button":"open_local_network","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 192 kHz","notify":null,"check":null,)"
        R"("can_check":true,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // The same two network conditions as above, but a stream is playing. The panel then shows the
    // stream and leaves the network trouble out altogether, notify included.
    Snapshot network_held = holding(pcm(44100, 24), true);
    network_held.server_problem = "other programs use all its network ports";
    network_held.unheard = true;
    // Below the cap of 64 ms that the view puts on this figure, so 48 is shown unchanged.
    network_held.report.lowest_queue_ms = 48;
    add("network_with_the_dac_held", network_held,
        R"({"state":"playing","dac":"Test DAC","status":"Playing, DAC in use","title":"PCM 44.1 kHz",)"
        R"("text":"24-bit","held":true,"button":"none","bit_perfect":true,"quality":"Bit-perfect",)"
        R"("faults":0,"lowest_buffer_ms":48,"clock":"44.1 kHz","limits":"PCM 192 kHz","notify":null,)"
        R"("check":null,"can_check":false,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    Snapshot no_dac = with_check(refused(because(Reason::Kind::TooManyBits)), 2, 0);
    // Removed last, after the check and the reason are in place, so that both are still in the
    // snapshot when the DAC is gone. The panel turns to "no_dac" and raises no notification for
    // the reason, but the check's window is still written: panel and window are decided
    // separately.
    no_dac.dac.reset();
    add("no_dac_over_a_check_and_a_reason", no_dac,
        R"({"state":"no_dac","dac":"Tessaline","status":"No DAC connected","title":"Connect your DAC",)"
        R"("text":"Plug in a USB DAC. It appears here by itself.","held":false,"button":"none",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz",)"
        R"("limits":"","notify":null,"check":{"title":"Before we start","text":"Take your headphones off, )"
        R"(and turn down your amplifier or speakers. Then play a quiet tone, and say what you hear.",)"
        R"("buttons":[{"action":"play","label":"Play the tone","detail":null},)"
        R"({"action":"close","label":"Not now","detail":null}],"listening":false},"can_check":false,)"
        R"("dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // The tone plays, so the helper holds the DAC; a check present still allows it.
    Snapshot checking = with_check(refused(because(Reason::Kind::TooManyBits)), 0, 0);
    // With held and streaming both set, the panel could be taken for a playing one. The check has
    // to win: bit_perfect stays false, the refusal isn't notified, and held shows up just in the
    // status words "DAC in use".
    checking.report.held = true;
    checking.report.streaming = true;
    add("checking_before_a_reason", checking,
        R"({"state":"checking","dac":"Test DAC","status":"Checking, DAC in use","title":"Checking your DAC",)"
        R"("text":"Answer in the window that is open.","held":true,"button":"check_dsd","bit_perfect":false,)"
        R"("quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 192 kHz",)"
        R"("notify":null,"check":{"title":"What do you hear?","text":"The tone is quiet. If you can't hear )"
        R"(it, put your headphones on or come closer.","buttons":[{"action":"clean","label":"Clean tone",)"
        R"("detail":"A steady whistle, with silence behind it"},{"action":"noise","label":"Hiss or noise",)"
        R"("detail":"Noise as loud as the whistle, or louder"},{"action":"nothing","label":"Nothing",)"
        R"("detail":"No sound at all"},{"action":"stop","label":"Stop","detail":null}],"listening":true},)"
        R"("can_check":true,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // 192 kHz is above the DAC's highest rate of 96 kHz, so the advice can name a maximum to set.
    // The notification is the title and the text joined by ". ", which holds for the other
    // refusals below too; a reworded title has to be changed in both places of a golden.
    add("refused_pcm_rate_too_high",
        refused(because(Reason::Kind::Rate, pcm(192000, 24)), dac({44100, 48000, 88200, 96000})),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"PCM 192 kHz is too high","text":"Your DAC plays up to PCM 96 kHz. Set your player's )"
        R"(maximum PCM rate to 96 kHz.","held":false,"button":"show_how","bit_perfect":false,)"
        R"("quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 96 kHz",)"
        R"("notify":"PCM 192 kHz is too high. Your DAC plays up to PCM 96 kHz. Set your player's maximum )"
        R"(PCM rate to 96 kHz.","check":null,"can_check":true,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // DSD256 runs at 256 × 44100 = 11289600 Hz. Native DSD is confirmed here, so the DAC has a
    // highest DSD rate to compare with, and both the advice and the limits name DSD128.
    add("refused_dsd_rate_too_high", refused(because(Reason::Kind::Rate, dsd(11289600)), dac(), both_models),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"DSD256 is too high","text":"Your DAC plays up to DSD128. Set your player's maximum DSD )"
        R"(rate to DSD128.","held":false,"button":"show_how","bit_perfect":false,"quality":"Bit-perfect",)"
        R"("faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"DSD128 and PCM 192 kHz",)"
        R"("notify":"DSD256 is too high. Your DAC plays up to DSD128. Set your player's maximum DSD rate )"
        R"(to DSD128.","check":null,"can_check":true,"dsd_on":true,)"
        R"("confirmed":"0abc:0def:0100:le 1234:abcd:0001:be"})");

    // The same kind of reason as the row before, at 64 × 44100 = 2822400 Hz. That isn't above
    // DSD128, and this DAC isn't confirmed either, so there is no lower maximum to suggest and the
    // text turns to converting.
    add("refused_dsd_family_not_played", refused(because(Reason::Kind::Rate, dsd(2822400))),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"This DSD64 isn't supported","text":"Your DAC can't play 2.8 MHz. Let your player )"
        R"(convert it.","held":false,"button":"show_how","bit_perfect":false,"quality":"Bit-perfect",)"
        R"("faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 192 kHz","notify":"This DSD64 )"
        R"(isn't supported. Your DAC can't play 2.8 MHz. Let your player convert it.","check":null,)"
        R"("can_check":true,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // The DAC's highest PCM rate is above the track's: converting is the only advice.
    add("refused_pcm_rate_below_the_highest",
        refused(because(Reason::Kind::Rate, pcm(44100, 16)), dac({48000, 96000})),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"This PCM 44.1 kHz isn't supported","text":"Your DAC can't play 44.1 kHz. Let your )"
        R"(player convert it.","held":false,"button":"show_how","bit_perfect":false,"quality":"Bit-perfect",)"
        R"("faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 96 kHz","notify":"This PCM )"
        R"(44.1 kHz isn't supported. Your DAC can't play 44.1 kHz. Let your player convert it.",)"
        R"("check":null,"can_check":false,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // The DAC's capabilities are PCM only, so a check could never help: can_check is false and the
    // button explains the player's setting instead of offering the check.
    add("refused_no_native_dsd", refused(because(Reason::Kind::NoNativeDsd), dac(rates_to_192k, pcm_only())),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"This DAC has no native DSD","text":"Let your player convert DSD to PCM.","held":false,)"
        R"("button":"show_how","bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,)"
        R"("clock":"0 kHz","limits":"PCM 192 kHz","notify":"This DAC has no native DSD. Let your player )"
        R"(convert DSD to PCM.","check":null,"can_check":false,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // The DAC has raw DSD and a usable clock rate, so the text promises the one-minute check and
    // the button starts it. The next row has the same reason without a usable rate, and both the
    // promise and the button have to disappear.
    add("refused_unconfirmed_check_possible", refused(because(Reason::Kind::Unconfirmed)),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"Native DSD is off for this DAC","text":"A one-minute check turns it on. Until then, )"
        R"(let your player convert DSD to PCM.","held":false,"button":"check_dsd","bit_perfect":false,)"
        R"("quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 192 kHz",)"
        R"("notify":"Native DSD is off for this DAC. A one-minute check turns it on. Until then, let your )"
        R"(player convert DSD to PCM.","check":null,"can_check":true,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // Raw DSD, but no clock rate for any rate the check plays at.
    add("refused_unconfirmed_no_check", refused(because(Reason::Kind::Unconfirmed), dac({44100, 48000})),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"Native DSD is off for this DAC","text":"We haven't confirmed that this model plays it )"
        R"(safely. Let your player convert DSD to PCM.","held":false,"button":"show_how",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz",)"
        R"("limits":"PCM 48 kHz","notify":"Native DSD is off for this DAC. We haven't confirmed that this )"
        R"(model plays it safely. Let your player convert DSD to PCM.","check":null,"can_check":false,)"
        R"("dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // The text gives no number of bits, unlike the rate refusals, which name the DAC's own limit.
    // The reason carries no format here, and the row shows that none is needed.
    add("refused_too_many_bits", refused(because(Reason::Kind::TooManyBits)),
        R"({"state":"problem","dac":"Test DAC","status":"Refused, the system has the DAC",)"
        R"("title":"The track has too many bits","text":"Set your player's maximum to the number of bits )"
        R"(your DAC supports.","held":false,"button":"show_how","bit_perfect":false,"quality":"Bit-perfect",)"
        R"("faults":0,"lowest_buffer_ms":0,"clock":"0 kHz","limits":"PCM 192 kHz","notify":"The track has )"
        R"(too many bits. Set your player's maximum to the number of bits your DAC supports.","check":null,)"
        R"("can_check":true,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // A stop is worded apart from a refusal: the status starts with "Stopped", there is no button,
    // and notify stays null. The reason's message replaces the fixed advice, capitalised and
    // followed by ". Press Play again."
    add("stopped_with_a_message", refused(because(Reason::Kind::Stopped, {}, "the DAC was unplugged")),
        R"({"state":"problem","dac":"Test DAC","status":"Stopped, the system has the DAC",)"
        R"("title":"Playback stopped","text":"The DAC was unplugged. Press Play again.","held":false,)"
        R"("button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,)"
        R"("clock":"0 kHz","limits":"PCM 192 kHz","notify":null,"check":null,"can_check":true,)"
        R"("dsd_on":false,"confirmed":"0abc:0def:0100:le"})");

    // Just the other model is confirmed, so the test DAC is ready for PCM while native DSD is off.
    // The limits then name PCM alone, and the text and the button both point to the check.
    add("ready_suggesting_the_check", idle(),
        R"({"state":"ready","dac":"Test DAC","status":"Ready, the system has the DAC","title":"Ready to play",)"
        R"("text":"PCM works now. Native DSD needs a short check on this DAC. Choose Tessaline as the )"
        R"(output in your player, and set its maximum to PCM 192 kHz.","held":false,"button":"check_dsd",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"0 kHz",)"
        R"("limits":"PCM 192 kHz","notify":null,"check":null,"can_check":true,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // The helper holds the DAC but no stream runs. That is still "ready", not "paused"; the
    // difference shows in held and in the words "DAC in use". With native DSD confirmed the text
    // no longer mentions the check, although can_check stays true and it may be run again.
    Snapshot ready_held = idle(dac(), both_models);
    ready_held.report.held = true;
    add("ready_confirmed_held_without_a_stream", ready_held,
        R"({"state":"ready","dac":"Test DAC","status":"Ready, DAC in use","title":"Ready to play",)"
        R"("text":"Choose Tessaline as the output in your player. Set its maximum to DSD128 and PCM )"
        R"(192 kHz.","held":true,"button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"DSD128 and PCM 192 kHz","notify":null,)"
        R"("check":null,"can_check":true,"dsd_on":true,"confirmed":"0abc:0def:0100:le 1234:abcd:0001:be"})");

    DacInfo built_in = dac();
    // Vendor and product are replaced together so that the DAC matches the built-in model. dsd_on
    // becomes true although the confirmed text still lists just the other model, and can_check
    // becomes false: a built-in model needs no check and is offered none.
    built_in.vendor_id = uac2::caps::built_in_vendor;
    built_in.product_id = uac2::caps::built_in_product;
    add("ready_built_in_model", idle(built_in),
        R"({"state":"ready","dac":"Test DAC","status":"Ready, the system has the DAC","title":"Ready to play",)"
        R"("text":"Choose Tessaline as the output in your player. Set its maximum to DSD128 and PCM )"
        R"(192 kHz.","held":false,"button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"DSD128 and PCM 192 kHz","notify":null,)"
        R"("check":null,"can_check":false,"dsd_on":true,"confirmed":"0abc:0def:0100:le"})");

    // A finished check leaves the panel to the other states; its window keeps the last words.
    add("ready_after_the_check_accepted", with_check(idle(dac(), both_models), 5, 0),
        R"({"state":"ready","dac":"Test DAC","status":"Ready, the system has the DAC","title":"Ready to play",)"
        R"("text":"Choose Tessaline as the output in your player. Set its maximum to DSD128 and PCM )"
        R"(192 kHz.","held":false,"button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"DSD128 and PCM 192 kHz","notify":null,)"
        R"("check":{"title":"Native DSD is on","text":"Set your player's maximum to DSD128 and PCM )"
        R"(192 kHz.","buttons":[{"action":"save","label":"Save report…","detail":null},)"
        R"({"action":"close","label":"Done","detail":null}],"listening":false},"can_check":true,)"
        R"("dsd_on":true,"confirmed":"0abc:0def:0100:le 1234:abcd:0001:be"})");

    // Native DSD was confirmed before this check, and an attempt in which nothing was heard
    // doesn't take it away. The closing words have to say "still on"; the same outcome for an
    // unconfirmed DAC is in the stage table and says "still off".
    add("ended_with_native_dsd_still_on", with_check(idle(dac(), both_models), 6, 1),
        R"({"state":"ready","dac":"Test DAC","status":"Ready, the system has the DAC","title":"Ready to play",)"
        R"("text":"Choose Tessaline as the output in your player. Set its maximum to DSD128 and PCM )"
        R"(192 kHz.","held":false,"button":"none","bit_perfect":false,"quality":"Bit-perfect","faults":0,)"
        R"("lowest_buffer_ms":0,"clock":"0 kHz","limits":"DSD128 and PCM 192 kHz","notify":null,)"
        R"("check":{"title":"No tone was heard","text":"Check the cable and the volume, then start the )"
        R"(check again. Native DSD is still on.","buttons":[{"action":"save","label":"Save report…",)"
        R"("detail":null},{"action":"close","label":"Done","detail":null}],"listening":false},)"
        R"("can_check":true,"dsd_on":true,"confirmed":"0abc:0def:0100:le 1234:abcd:0001:be"})");

    // The three counters are different on purpose, so that leaving one out changes the sum: 2 + 3
    // + 4 = 9. The clock of a DSD stream is its rate divided by 32, here 2822400 / 32 = 88200,
    // shown as 88.2 kHz.
    Snapshot playing = holding(dsd(2822400), true, both_models);
    playing.report.gaps = 2;
    playing.report.underruns = 3;
    playing.report.bad_packets = 4;
    // The cap turns this largest value into 64 on the panel, so an unmeasured queue reads like a
    // full one and not like a number of twenty digits.
    playing.report.lowest_queue_ms = std::numeric_limits<std::uint64_t>::max();  // not measured yet
    add("playing_dsd_with_interruptions", playing,
        R"({"state":"playing","dac":"Test DAC","status":"Playing, DAC in use","title":"DSD64",)"
        R"("text":"native, 2.8 MHz","held":true,"button":"none","bit_perfect":false,)"
        R"("quality":"Interrupted 9 times since it started","faults":9,"lowest_buffer_ms":64,)"
        R"("clock":"88.2 kHz","limits":"DSD128 and PCM 192 kHz","notify":null,"check":null,)"
        R"("can_check":false,"dsd_on":true,"confirmed":"0abc:0def:0100:le 1234:abcd:0001:be"})");

    // The paused flag makes the difference to the next row, which has the same format and also no
    // running stream. It selects the word "Paused" and rules out a new check, since the player may
    // resume.
    Snapshot paused = holding(pcm(96000, 24), false);
    paused.paused = true;
    paused.report.seconds = 42;
    add("paused_with_the_dac_held", paused,
        R"({"state":"paused","dac":"Test DAC","status":"Paused, DAC in use","title":"PCM 96 kHz",)"
        R"("text":"Paused. The DAC goes back to the system in 42 seconds.","held":true,"button":"none",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"96 kHz",)"
        R"("limits":"PCM 192 kHz","notify":null,"check":null,"can_check":false,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    Snapshot stopped = holding(pcm(96000, 24), false);
    // One second needs the singular "1 second". The paused flag is off, so this counts as stopped,
    // and can_check is true even though the DAC is still held.
    stopped.report.seconds = 1;
    add("stopped_one_second_left", stopped,
        R"({"state":"paused","dac":"Test DAC","status":"Stopped, DAC in use","title":"PCM 96 kHz",)"
        R"("text":"Stopped. The DAC goes back to the system in 1 second.","held":true,"button":"none",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"96 kHz",)"
        R"("limits":"PCM 192 kHz","notify":null,"check":null,"can_check":true,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    // With no seconds filled in, the sentence keeps its form and says "0 seconds", in the plural.
    add("stopped_no_seconds_told", holding(pcm(96000, 24), false),
        R"({"state":"paused","dac":"Test DAC","status":"Stopped, DAC in use","title":"PCM 96 kHz",)"
        R"("text":"Stopped. The DAC goes back to the system in 0 seconds.","held":true,"button":"none",)"
        R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,"clock":"96 kHz",)"
        R"("limits":"PCM 192 kHz","notify":null,"check":null,"can_check":true,"dsd_on":false,)"
        R"("confirmed":"0abc:0def:0100:le"})");

    return out;
}

class States : public ::testing::TestWithParam<Golden> {};

// The two comparisons guard different things. The golden pins the exact text, and reading it back
// shows that no value was lost on the way. Neither is fatal, so a failing row reports both.
TEST_P(States, WriteTheGoldenTextAndReadBackTheSameView) {
    const auto& golden = GetParam();
    const View built = view::view(golden.snapshot);
    std::string text;
    built.write_json(text);
    EXPECT_EQ(text, golden.json);
    EXPECT_EQ(read_back(text), built);
}

// The row's name becomes the end of the test's name, which GoogleTest requires to be unique in the
// table and made of letters, digits and underscores. The table is built when the tests are
// registered, before the first test body runs.
INSTANTIATE_TEST_SUITE_P(View, States, ::testing::ValuesIn(states()),
                         [](const auto& info) { return info.param.name; });

// Every stage of the check's window, in the whole text of an otherwise idle panel:
// "checking" until the check has finished, then "ready" again.
struct Stage {
    std::string name;
    // Taken as the raw code: 0, 1 and 3 have the tone sounding, 2 is ready to play it, 4 waits for
    // an answer, 5 is accepted and 6 ended without success.
    std::uint8_t stage;
    // Its meaning depends on the stage: how many tries came before while the tone sounds, which of
    // the two orders is used at stage 2, and the outcome at stage 6.
    std::uint8_t detail;
    // Just the dialogue's own object, braces included; the test puts it into the panel's text
    // behind `"check":`.
    std::string check;
};

std::vector<Stage> stages() {
    // Ends with a comma, because another button follows the three answers in both places that use
    // it: Stop while the tone sounds, Play once it has ended.
    const std::string answers =
        R"({"action":"clean","label":"Clean tone","detail":"A steady whistle, with silence behind it"},)"
        R"({"action":"noise","label":"Hiss or noise","detail":"Noise as loud as the whistle, or louder"},)"
        R"({"action":"nothing","label":"Nothing","detail":"No sound at all"},)";
    // Closes the buttons, the dialogue and the object, with listening true. The pieces below build
    // on it, so a row with the tone sounding has to supply just the opening brace and the title.
    const std::string listening = answers + R"({"action":"stop","label":"Stop","detail":null}],"listening":true})";
    // The text and buttons while the tone sounds.
    const std::string quiet =
        R"("text":"The tone is quiet. If you can't hear it, put your headphones on or come closer.",)"
        R"("buttons":[)" + listening;
    const std::string louder =
        R"("text":"Tessaline can't make the tone louder on this DAC. Turn up the DAC or your amplifier )"
        R"(slowly.","buttons":[)" + listening;
    // Used before the check has finished, when closing is worded "Not now". The final buttons
    // below offer the report instead of the tone, and there the same close action is labelled
    // "Done".
    const std::string ready_buttons = R"("buttons":[{"action":"play","label":"Play the tone","detail":null},)"
                                      R"({"action":"close","label":"Not now","detail":null}],"listening":false})";
    const std::string final_buttons = R"("buttons":[{"action":"save","label":"Save report…","detail":null},)"
                                      R"({"action":"close","label":"Done","detail":null}],"listening":false})";
    // Stages 0 and 1 look alike at detail 0 and part at detail 1: 0 says the tone is "A little
    // louder", while 1 asks the user to turn the volume up, since the program can't. Stage 3
    // repeats that request. At stage 6 an outcome of 9, past the known ones, falls back to the
    // words of outcome 3 and doesn't fail.
    return {
        {"ready_first_order", 2, 0,
         R"({"title":"Before we start","text":"Take your headphones off, and turn down your amplifier or )"
         R"(speakers. Then play a quiet tone, and say what you hear.",)" + ready_buttons},
        {"ready_other_order", 2, 1,
         R"({"title":"Let's try the other setting","text":"The first one isn't right for your DAC, and )"
         R"(there are only two. Take your headphones off, and turn down your amplifier or speakers.",)" +
             ready_buttons},
        {"sounding_first_try", 0, 0, R"({"title":"What do you hear?",)" + quiet},
        {"sounding_louder", 0, 1, R"({"title":"A little louder",)" + quiet},
        {"sounding_louder_last_try", 0, 2, R"({"title":"A little louder",)" + quiet},
        {"sounding_not_louder_first_try", 1, 0, R"({"title":"What do you hear?",)" + quiet},
        {"sounding_not_louder", 1, 1, R"({"title":"Turn your volume up a little",)" + louder},
        {"stage_three_not_louder", 3, 2, R"({"title":"Turn your volume up a little",)" + louder},
        {"answer", 4, 0,
         R"({"title":"What did you hear?","text":"The tone has ended. You can play it again.","buttons":[)" +
             answers +
             R"({"action":"play","label":"Play the tone","detail":null},)"
             R"({"action":"close","label":"Not now","detail":null}],"listening":false})"},
        {"accepted", 5, 0,
         R"({"title":"Native DSD is on","text":"Set your player's maximum to PCM 192 kHz.",)" + final_buttons},
        {"ended_noise_both_orders", 6, 0,
         R"({"title":"Native DSD stays off","text":"Your DAC made noise with both settings. PCM works as )"
         R"(before.",)" + final_buttons},
        {"ended_nothing_heard", 6, 1,
         R"({"title":"No tone was heard","text":"Check the cable and the volume, then start the check )"
         R"(again. Native DSD is still off. PCM works as before.",)" + final_buttons},
        {"ended_interrupted", 6, 2,
         R"({"title":"The check was interrupted","text":"Music started, or the DAC was disconnected. Native )"
         R"(DSD is still off. PCM works as before.",)" + final_buttons},
        {"ended_volume_unchecked", 6, 3,
         R"({"title":"The check didn't start","text":"Tessaline couldn't turn down this DAC's volume. Native )"
         R"(DSD is still off. PCM works as before.",)" + final_buttons},
        {"ended_later_outcome", 6, 9,
         R"({"title":"The check didn't start","text":"Tessaline couldn't turn down this DAC's volume. Native )"
         R"(DSD is still off. PCM works as before.",)" + final_buttons},
    };
}

class Stages : public ::testing::TestWithParam<Stage> {};

TEST_P(Stages, ShowTheirDialogueInTheWholeText) {
    const auto& row = GetParam();
    // The panel depends just on whether the stage is one of the last two, not on how the check
    // ended. Even the accepted row shows the plain ready panel with its "check_dsd" button,
    // because this snapshot never gets the model added to its confirmed list.
    const bool finished = row.stage == 5 || row.stage == 6;
    const std::string panel =
        finished ? R"({"state":"ready","dac":"Test DAC","status":"Ready, the system has the DAC",)"
                   R"("title":"Ready to play","text":"PCM works now. Native DSD needs a short check on this DAC. )"
                   R"(Choose Tessaline as the output in your player, and set its maximum to PCM 192 kHz.",)"
                   R"("held":false,"button":"check_dsd",)"
                 : R"({"state":"checking","dac":"Test DAC","status":"Checking, the system has the DAC",)"
                   R"("title":"Checking your DAC","text":"Answer in the window that is open.","held":false,)"
                   R"("button":"check_dsd",)";
    // From bit_perfect on, the two panels share their text, so it is written once here. The part
    // chosen above has to end with the comma behind the button.
    const std::string expected = panel +
                                 R"("bit_perfect":false,"quality":"Bit-perfect","faults":0,"lowest_buffer_ms":0,)"
                                 R"("clock":"0 kHz","limits":"PCM 192 kHz","notify":null,"check":)" +
                                 row.check + R"(,"can_check":true,"dsd_on":false,"confirmed":"0abc:0def:0100:le"})";

    Snapshot snapshot = idle();
    snapshot.check = check(row.stage, row.detail);
    const View built = view::view(snapshot);
    std::string text;
    built.write_json(text);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(read_back(text), built);
}

// The full names start with CheckDialog/Stages, so a filter of CheckDialog* runs these rows
// together with the plain CheckDialog test below.
INSTANTIATE_TEST_SUITE_P(CheckDialog, Stages, ::testing::ValuesIn(stages()),
                         [](const auto& info) { return info.param.name; });

// While the output settles before the tone begins no answer would count: only Stop is
// offered, under the same words; the answers come with the tone.
TEST(CheckDialog, OffersTheAnswersOnlyOnceTheToneBegan) {
    using Action = view::CheckButton::Action;
    // Builds the same dialogue twice, with just the settling flag changed, and returns the actions
    // in the order of the buttons. The title is compared inside, so both calls also prove that the
    // words stay the same when the answers appear.
    const auto actions = [](bool settling) {
        Snapshot snapshot = idle();
        snapshot.check = check(0, 0);
        snapshot.check->settling = settling;
        std::vector<Action> shown;
        const auto built = view::view(snapshot);
        EXPECT_EQ(built.check->title, "What do you hear?");
        for (const auto& button : built.check->buttons) shown.push_back(button.action);
        return shown;
    };
    EXPECT_EQ(actions(true), std::vector<Action>{Action::Stop});
    // The extra parentheses are needed: the macro would otherwise split its arguments at the
    // commas inside the braces. The line above has a single element and gets by without them.
    EXPECT_EQ(actions(false), (std::vector<Action>{Action::Clean, Action::Noise, Action::Nothing, Action::Stop}));
}

TEST(View, ServerProblemTextIsCapitalisedByUnicodeRules) {
    Snapshot snapshot = idle();
    // The first letter has no single capital in the usual rules and becomes two letters. The
    // problem goes through the whole view here, which shows that the panel's text uses the Unicode
    // conversion and not a byte-wise one.
    snapshot.server_problem = "ßind failed";
    EXPECT_EQ(view::view(snapshot).text, "SSind failed. Tessaline keeps trying.");
}

TEST(View, CountersAreShownInFullAndTheirSumSaturates) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    // The first four fields go into the report and the rest is what the view has to show. lowest
    // is what the renderer measured, lowest_shown the same after the cap.
    struct Row {
        std::uint64_t gaps, underruns, bad_packets, lowest;
        std::uint64_t faults;
        const char* quality;
        bool bit_perfect;
        std::uint64_t lowest_shown;
    };
    // The first three rows stand around the cap of 64 ms: 63 and 64 pass unchanged, 80 is cut to
    // 64. The next ones cover the wording, "once" for one fault and a number from two on. A sum of
    // 2^64 - 2 is still shown exactly; a sum past the largest value, such as 2^63 + 2^63, stays at
    // 2^64 - 1.
    const Row rows[] = {
        {0, 0, 0, 63, 0, "Bit-perfect", true, 63},
        {0, 0, 0, 64, 0, "Bit-perfect", true, 64},
        {0, 0, 0, 80, 0, "Bit-perfect", true, 64},
        {0, 1, 0, 0, 1, "Interrupted once since it started", false, 0},
        {1, 0, 1, 0, 2, "Interrupted 2 times since it started", false, 0},
        {most - 1, 0, 0, 0, most - 1, "Interrupted 18446744073709551614 times since it started", false, 0},
        // Summed without care these wrap to 0 and 1, and the stream would read as bit-perfect.
        {std::uint64_t{1} << 63, std::uint64_t{1} << 63, 0, 0, most,
         "Interrupted 18446744073709551615 times since it started", false, 0},
        {most, most, 1, 0, most, "Interrupted 18446744073709551615 times since it started", false, 0},
        {most, 0, 0, most, most, "Interrupted 18446744073709551615 times since it started", false, 64},
    };
    for (const auto& row : rows) {
        Snapshot snapshot = holding(pcm(44100, 16), true);
        snapshot.report.gaps = row.gaps;
        snapshot.report.underruns = row.underruns;
        snapshot.report.bad_packets = row.bad_packets;
        snapshot.report.lowest_queue_ms = row.lowest;
        const View built = view::view(snapshot);
        // Adds the row's expected wording to every failure below, since the loop would otherwise
        // report the same line for all rows.
        SCOPED_TRACE(row.quality);
        EXPECT_EQ(built.faults, row.faults);
        EXPECT_EQ(built.quality, row.quality);
        EXPECT_EQ(built.bit_perfect, row.bit_perfect);
        EXPECT_EQ(built.lowest_buffer_ms, row.lowest_shown);
        std::string text;
        built.write_json(text);
        EXPECT_EQ(read_back(text), built);
    }
}

// Freedom from faults isn't enough: the first snapshot has no interruptions either, yet the flag
// is false until the stream runs. Just streaming changes between the two halves.
TEST(View, BitPerfectOnlyWhilePlaying) {
    Snapshot snapshot = holding(pcm(44100, 16), false);
    EXPECT_EQ(view::view(snapshot).state, View::State::Paused);
    EXPECT_FALSE(view::view(snapshot).bit_perfect);
    snapshot.report.streaming = true;
    EXPECT_TRUE(view::view(snapshot).bit_perfect);
}

// One snapshot is changed step by step, and the order matters. A running stream forbids a new
// check, and so does a paused one. A check that is already present then allows it again, although
// the stream is still paused. Losing the helper overrides even that, because nothing could carry
// the check out.
TEST(View, PausedOrPlayingStreamRulesOutANewCheck) {
    Snapshot snapshot = holding(pcm(44100, 16), true);
    EXPECT_FALSE(view::view(snapshot).can_check);
    snapshot.report.streaming = false;
    snapshot.paused = true;
    EXPECT_FALSE(view::view(snapshot).can_check);
    snapshot.check = check(4, 0);
    EXPECT_TRUE(view::view(snapshot).can_check);
    // No waiting time is given, so this is the mild form that reads as starting up; it is already
    // enough to withdraw the check.
    snapshot.helper = {HelperState::Unreachable{}};
    EXPECT_FALSE(view::view(snapshot).can_check);
}

TEST(Labels, RatesAndFormats) {
    struct Row {
        Format format;
        const char* rate;
        const char* format_label;
    };
    const Row rows[] = {
        {pcm(44100, 16), "PCM 44.1 kHz", "16-bit"},
        {pcm(48000, 24), "PCM 48 kHz", "24-bit"},
        {pcm(96000, 24), "PCM 96 kHz", "24-bit"},
        {pcm(176400, 32), "PCM 176.4 kHz", "32-bit"},
        {pcm(352800, 32), "PCM 352.8 kHz", "32-bit"},
        {pcm(768000, 32), "PCM 768 kHz", "32-bit"},
        {dsd(2822400), "DSD64", "native, 2.8 MHz"},
        {dsd(3072000), "DSD64", "native, 3.0 MHz"},
        {dsd(5644800), "DSD128", "native, 5.6 MHz"},
        {dsd(11289600), "DSD256", "native, 11.2 MHz"},
        {dsd(22579200), "DSD512", "native, 22.5 MHz"},  // cut, not rounded
        {dsd(24576000), "DSD512", "native, 24.5 MHz"},
        {dsd(45158400), "DSD1024", "native, 45.1 MHz"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(view::rate_label(row.format), row.rate);
        EXPECT_EQ(view::format_label(row.format), row.format_label);
    }
}

TEST(Labels, CapitalizeTheFirstCharacterByUnicodeRules) {
    // "\xFF" and "abc" are separate literals because a, b and c are hex digits and would otherwise
    // become part of the escape.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"address in use", "Address in use"},
        {"Already", "Already"},
        {"ßig", "SSig"},                       // one character becomes two
        {"\u0149x", "\u02BCNx"},               // ŉ upper-cases to ʼN
        {"\u01C6em", "\u01C4em"},              // ǆ to Ǆ, the upper form, not the title form
        {"\u00E9t\u00E9", "\u00C9t\u00E9"},    // only the first é
        {"istanbul", "Istanbul"},              // the root locale: no dotted capital I
        {"\u03C3\u03C3", "\u03A3\u03C3"},      // the rest unchanged
        {"1 failed", "1 failed"},
        {"\xFF" "abc", "\xFF" "abc"},          // not a character: left as it is
        {"\xC3", "\xC3"},                      // a cut sequence too
    };
    // The input is added to the failure message, since the expected value alone wouldn't name the
    // row.
    for (const auto& [text, expected] : rows) EXPECT_EQ(view::capitalize(text), expected) << text;
}

// The second argument says whether the check has finished. Of the calls here, it matters to the
// two for Close, which keep the action and change the label. An action without an explanation has
// no detail at all, not an empty one, and the JSON then says null.
TEST(Labels, CheckButtonsCloseDifferentlyOnceFinished) {
    EXPECT_EQ(view::check_button(Action::Close, false).label, "Not now");
    EXPECT_EQ(view::check_button(Action::Close, true).label, "Done");
    // The ellipsis is one character, spelled here as its three UTF-8 bytes; three full stops would
    // not match.
    EXPECT_EQ(view::check_button(Action::Save, true).label, "Save report\xE2\x80\xA6");
    EXPECT_EQ(view::check_button(Action::Clean, false).detail, "A steady whistle, with silence behind it");
    EXPECT_EQ(view::check_button(Action::Play, false).detail, std::nullopt);
}

}  // namespace
}  // namespace app_bridge::testing
