#pragma once

#include <cstdio>
#include <string>

namespace usb_engine::emulated {

// printf into a string: the texts the kernel writes into sysfs, /proc and uevents.
template <class... Args>
std::string printed(const char* format, Args... args) {
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

}  // namespace usb_engine::emulated
