/*
 * Turns the command line into a running helper: checks the options, prepares what the helper needs
 * and hands over to server::serve, whose result becomes the exit code. The steps build on each
 * other, and a failed one ends the start: log, quit signals, peer requirement, recording file,
 * USB. The USB host is real or simulated behind one interface, so recover() and the player work
 * the same with either. Help and version end with 0, bad options with 2, a failed start with 1.
 */
#include "helper/main.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>

#include "helper/player/dac_output.hpp"
#include "helper/run.hpp"
#include "helper/server/server.hpp"
#include "helper/system/log.hpp"
#include "helper/system/quit.hpp"
#include "usb_engine/dac/dac.hpp"
#include "usb_engine/libusb/host.hpp"
#include "usb_engine/sim/clock.hpp"
#include "usb_engine/sim/dac.hpp"

namespace helper {

namespace {

namespace host = usb_engine::host;
using usb_engine::dac::UsbError;

// This and the help text are whole string literals, so data() ends in a null character and can go
// straight to fputs.
constexpr std::string_view usage = "usage: tessaline-helper [--user] [--simulated[=FILE]]\n";
constexpr std::string_view help =
    "Streams the Tessaline app's audio to a USB DAC. Without options it is the system's helper:\n"
    "systemd starts it as root for its socket, or it makes /run/tessaline/helper.sock itself.\n"
    "It ends once no app has used it for 30 s, on Ctrl-C and on SIGTERM; it logs to the system log\n"
    "(journalctl -t tessaline-helper), and to standard error when that isn't the journal.\n"
    "\n"
    "  --user             serve this user's socket, under $XDG_RUNTIME_DIR/tessaline\n"
    "  --simulated        play to a simulated DAC in real time instead of USB\n"
    "  --simulated=FILE   ... and record every byte it receives to FILE\n"
    "  --help             show this and end\n"
    "  --version          show the version and end\n";

// One simulated DAC, of the default kind unless the build shapes it, on a bus of its own,
// in real time.
class SimulatedUsb final : public host::Host {
public:
    SimulatedUsb(usb_engine::sim::DacConfig dac, const Simulation& simulation)
        : clock_(usb_engine::sim::Time::real_time), bus_(clock_) {
        // The first hook shapes the DAC before it moves into the bus; the second then receives
        // what add() returned for it. Either may be empty.
        if (simulation.configure) simulation.configure(dac);
        auto plugged = bus_.add(std::move(dac));
        if (simulation.plugged) simulation.plugged(std::move(plugged));
    }
    host::Result<std::vector<std::shared_ptr<host::Device>>> devices() override { return bus_.devices(); }
    host::Clock& clock() override { return clock_; }

private:
    // Must stay declared before bus_, which is constructed from it: members are initialized in the
    // order of their declaration.
    usb_engine::sim::Clock clock_;
    usb_engine::sim::Bus bus_;
};

std::expected<std::unique_ptr<host::Host>, UsbError> open_usb(const Options& options, const Simulation& simulation) {
    if (options.simulated) {
        usb_engine::sim::DacConfig dac;
        dac.record = options.recording.has_value();
        dac.record_file = options.recording;
        return std::make_unique<SimulatedUsb>(std::move(dac), simulation);
    }
    auto usb = usb_engine::libusb::Host::create();
    if (!usb) return std::unexpected(UsbError::from(usb.error()));
    return std::unique_ptr<host::Host>(std::move(*usb));
}

}  // namespace

// Takes the options in any order, each at most once; anything else makes the whole result empty.
// Both forms of --simulated set the same flag, so they exclude each other. For example,
// --simulated=out.raw records to out.raw, while --simulated= without a name is refused.
std::optional<Options> parse_options(std::span<const std::string_view> args) {
    constexpr std::string_view user = "--user", simulated = "--simulated", simulated_to = "--simulated=";
    Options options;
    bool user_seen = false;
    for (auto arg : args) {
        if (arg == user && !user_seen) {
            user_seen = true;
            options.domain = helper_link::socket::Domain::User;
        } else if (arg == simulated && !options.simulated) {
            options.simulated = true;
        } else if (arg.starts_with(simulated_to) && arg.size() > simulated_to.size() && !options.simulated) {
            options.simulated = true;
            options.recording = std::string(arg.substr(simulated_to.size()));
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// A failed look for DACs is logged and doesn't keep the helper from starting.
void recover(host::Host& usb) {
    auto given_back = usb_engine::dac::recover(usb);
    if (!given_back) {
        system::log("can't look for a DAC to give back: " + usb_engine::dac::text(given_back.error()));
        return;
    }
    for (const auto& name : *given_back) system::log("gave " + name + " back to the system after a crash");
}

int main(std::span<const std::string_view> args, const run::BuiltRequirement& built_requirement,
         const Simulation& simulation) {
    // Recognized as the sole argument; beside another option they fall through to parse_options,
    // which refuses them.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
        if (args[0] == "--help") {
            std::fputs(usage.data(), stdout);
            std::fputs(help.data(), stdout);
        } else {
            std::fputs("tessaline-helper " TESSALINE_VERSION "\n", stdout);
        }
        return 0;
    }
    auto options = parse_options(args);
    if (!options) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    system::open_log();
    // Before any thread starts, or a quit signal could end the program in that thread.
    if (auto blocked = system::block_quit_signals(); !blocked) {
        system::log("can't watch for the request to quit: " + blocked.error());
        return 1;
    }
    auto requirement = run::requirement(built_requirement, run::executable_path());
    if (!requirement) {
        system::log(run::text(requirement.error()));
        return 1;
    }
    // The temporary stream tries the path before USB is opened and closes again at once. It
    // creates the file, or empties one that was there.
    if (options->recording && !std::ofstream(*options->recording, std::ios::binary | std::ios::trunc)) {
        system::log("can't record to " + *options->recording);
        return 1;
    }
    auto usb = open_usb(*options, simulation);
    if (!usb) {
        system::log("can't use USB: " + usb_engine::dac::text(usb.error()));
        return 1;
    }
    recover(**usb);
    // The player may still read the host's clock in its destructor, when it gives the DAC back, so
    // usb has to outlive the call to serve.
    auto player = std::make_unique<player::DacOutput>(**usb, system::log);
    return server::serve(helper_link::socket::helper_service, options->domain, *requirement, std::move(player));
}

}  // namespace helper
