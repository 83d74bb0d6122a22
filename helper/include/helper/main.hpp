#pragma once
// The helper program. Without arguments it is the system's daemon on the computer's USB
// DACs: systemd passes it its socket, or it makes its own under /run/tessaline when
// started by hand as root. `--user` serves the user's socket under $XDG_RUNTIME_DIR
// instead; `--simulated` plays to a simulated DAC in real time (a high-speed USB Audio
// Class 2 DAC taking PCM up to 768 kHz and 32 bits, and native DSD) in place of USB,
// and `--simulated=FILE` records every byte that DAC receives to FILE. Nothing else
// changes: the same run loop and the same rules.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helper/run.hpp"
#include "helper_link/socket/path.hpp"
#include "usb_engine/host.hpp"

namespace usb_engine::sim {
struct DacConfig;
class Dac;
}  // namespace usb_engine::sim

namespace helper {

struct Options {
    helper_link::socket::Domain domain = helper_link::socket::Domain::System;
    bool simulated = false;
    std::optional<std::string> recording;  // the simulated DAC's file of received bytes

    friend bool operator==(const Options&, const Options&) = default;
};

// `--user` and `--simulated[=FILE]`, in any order, each at most once; none for anything else.
std::optional<Options> parse_options(std::span<const std::string_view> args);

// Gives back every DAC that a crashed run left captured, and logs each one that went back.
void recover(usb_engine::host::Host& host);

// What a build of the program may add to its simulated DAC: the system test's own build
// shapes the DAC and steers its faults through these; the product's program leaves them out.
struct Simulation {
    std::function<void(usb_engine::sim::DacConfig&)> configure;  // before the DAC is plugged in
    std::function<void(std::shared_ptr<usb_engine::sim::Dac>)> plugged;  // its handle, once on the bus
};

// The program's run, from its arguments (without the program's name) and the peer
// requirements built into it; the exit status.
int main(std::span<const std::string_view> args, const run::BuiltRequirement& built_requirement,
         const Simulation& simulation = {});

}  // namespace helper
