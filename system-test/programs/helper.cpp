// The helper program as the system test runs it: the product's own run on its simulated
// DAC, with the peer requirement of this build (the test's core program) and two things
// that only the test may do to that DAC. A first argument --rates=R,R,... gives its clock
// those rates instead of the default ones, for a DAC that refuses a track's rate; and the
// lines "unplug" and "plug" on standard input pull it out and put it back in.

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper/main.hpp"
#include "peer_requirement.hpp"
#include "usb_engine/sim/dac.hpp"

namespace {

std::optional<std::vector<std::uint32_t>> rates_of(std::string_view list) {
    std::vector<std::uint32_t> rates;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto word = list.substr(0, comma);
        std::uint32_t rate = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), rate);
        if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
        rates.push_back(rate);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return rates;
}

// Follows the test's lines for the program's life.
void follow_the_test(std::shared_ptr<usb_engine::sim::Dac> dac) {
    std::string pending;
    char chunk[256];
    for (;;) {
        const auto got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "unplug") dac->unplug();
            if (line == "plug") dac->plug();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    constexpr std::string_view rates_option = "--rates=";
    std::optional<std::vector<std::uint32_t>> rates;
    if (!args.empty() && args.front().starts_with(rates_option)) {
        rates = rates_of(args.front().substr(rates_option.size()));
        if (!rates || rates->empty()) return 2;
        args.erase(args.begin());
    }
    helper::Simulation simulation{
        .configure =
            [&](usb_engine::sim::DacConfig& dac) {
                if (rates) dac.rates = *rates;
            },
        .plugged = [](std::shared_ptr<usb_engine::sim::Dac> dac) { std::thread(follow_the_test, std::move(dac)).detach(); },
    };
    return helper::main(args, helper::run::detail::built_peer_requirement, simulation);
}
