/*
 * Sorts raw host return codes into the few kinds of failure the engine tells apart, and words each
 * kind for the user. The code travels on beside the kind, so text() can still print it where the
 * kind alone says too little.
 */
#include "usb_engine/iokit/error.hpp"

#include <cstdio>

namespace usb_engine::iokit {

UsbError UsbError::from(host::Return code) noexcept {
    switch (code) {
    case host::ret::no_device:
    case host::ret::not_attached:
        return {Kind::Unplugged, code};
    case host::ret::not_privileged:
    case host::ret::not_permitted:
        return {Kind::NoRights, code};
    case host::ret::exclusive_access:
    case host::ret::busy:
        return {Kind::InUse, code};
    case host::ret::iso_too_old:
        return {Kind::Late, code};
    default:
        return {Kind::Io, code};
    }
}

std::string UsbError::text() const {
    switch (kind) {
    case Kind::NoRights:
        return "taking a DAC needs administrator rights";
    case Kind::NoDac:
        return "no such USB DAC is connected";
    case Kind::InUse:
        return "another program is using the DAC";
    case Kind::VolumeNotKept:
        return "the DAC didn't keep its volume, so nothing is played";
    case Kind::RateRefused:
        return "the DAC refused the sample rate";
    case Kind::Late:
        return "the Mac was too busy to send audio on time";
    case Kind::Unplugged:
        return "the DAC was unplugged";
    case Kind::Io:
        break;
    }
    // Io is the one kind that gets here. "USB error 0x" and at most eight hex digits make 20
    // characters, so the buffer holds the whole text and its end.
    char text[32];
    std::snprintf(text, sizeof text, "USB error 0x%x", static_cast<unsigned>(code));
    return text;
}

}  // namespace usb_engine::iokit
