#pragma once

// The lambdas of a std::visit over a closed set, one per alternative: a new alternative
// that none of them takes stops the build.

namespace util {

template <class... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace util
