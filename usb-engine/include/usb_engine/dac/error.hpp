#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "usb_engine/host.hpp"

namespace usb_engine::dac {

// A failure of the DAC's USB access: what went wrong for the user, and the host
// backend's code behind it (0 when our own check found it, not the host).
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
        // What the kernel keeps or publishes of the DAC doesn't read as the kernel
        // writes it.
        BadDescriptor,
        NoSoundCard,
        NoStreamList,
        BadStreamList,
        // The DAC's clock offers none of the rates anything is played at.
        NoRate,
    };

    Kind kind = Kind::Io;
    std::uint32_t code = 0;

    // The kind the host's failure stands for, with the backend's code.
    static UsbError from(const host::Error& error) noexcept;
    static UsbError of(Kind kind) noexcept { return UsbError{kind, 0}; }

    friend bool operator==(const UsbError&, const UsbError&) = default;
};

// "the DAC was unplugged", ..., or "USB error 0x…" for Io.
std::string text(const UsbError& error);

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

}  // namespace usb_engine::dac
