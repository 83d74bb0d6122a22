// The helper program; the peer requirement built into it is this build's.

#include <string_view>
#include <vector>

#include "helper/main.hpp"
#include "peer_requirement.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return helper::main(args, helper::run::detail::built_peer_requirement);
}
