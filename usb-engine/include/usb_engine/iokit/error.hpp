#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "usb_engine/host.hpp"

namespace usb_engine::iokit {

// A failure of the DAC's USB access: what went wrong for the user, and the host's
// return code behind it (0 when our own check found it, not the host).
struct UsbError {
    enum class Kind {
        NoRights,
        NoDac,
        InUse,
        VolumeNotKept,
        RateRefused,
        Late,
        Unplugged,
        Io,
    };

    Kind kind = Kind::Io;
    host::Return code = 0;

    // The kind a non-zero return code stands for.
    static UsbError from(host::Return code) noexcept;
    static UsbError of(Kind kind) noexcept { return UsbError{kind, 0}; }

    // "the DAC was unplugged", ..., or "USB error 0x…" for Io.
    std::string text() const;

    friend bool operator==(const UsbError&, const UsbError&) = default;
};

template <class T>
using Result = std::expected<T, UsbError>;

// A host result with its code mapped.
template <class T>
Result<T> mapped(host::Result<T> result) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    return std::unexpected(UsbError::from(result.error()));
}

}  // namespace usb_engine::iokit
