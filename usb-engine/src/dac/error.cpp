/*
 * Translates host errors into the kinds of error a DAC user meets, and those kinds into sentences.
 * A failure passes through from, which keeps the host's code beside the kind, and later through
 * text. Only text for Io shows that code, since the other kinds have a sentence of their own.
 */
#include "usb_engine/dac/error.hpp"

#include <cstdio>

namespace usb_engine::dac {

UsbError UsbError::from(const host::Error& error) noexcept {
    using host::Status;
    // There is no default label, so a compiler can warn when a new Status has no case here. The
    // statuses that only break, success among them, all become Io.
    switch (error.status) {
    case Status::no_device:
        return {Kind::Unplugged, error.code};
    case Status::not_permitted:
        return {Kind::NoRights, error.code};
    case Status::busy:
        return {Kind::InUse, error.code};
    case Status::too_late:
        return {Kind::Late, error.code};
    case Status::damaged_descriptor:
        return {Kind::BadDescriptor, error.code};
    case Status::no_sound_card:
        return {Kind::NoSoundCard, error.code};
    case Status::no_stream_list:
        return {Kind::NoStreamList, error.code};
    case Status::bad_stream_list:
        return {Kind::BadStreamList, error.code};
    case Status::success:
    case Status::io:
    case Status::invalid_argument:
    case Status::not_found:
    case Status::not_open:
    case Status::no_completion_queue:
    case Status::timeout:
    case Status::stalled:
    case Status::overflow:
    case Status::interrupted:
    case Status::no_memory:
    case Status::unsupported:
    case Status::aborted:
    case Status::too_early:
        break;
    }
    return {Kind::Io, error.code};
}

std::string text(const UsbError& error) {
    using Kind = UsbError::Kind;
    // NoDac, VolumeNotKept, RateRefused and NoRate never come out of from; code that builds a
    // UsbError itself sets them.
    switch (error.kind) {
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
        return "this computer was too busy to send audio on time";
    case Kind::Unplugged:
        return "the DAC was unplugged";
    case Kind::BadDescriptor:
        return "the DAC's USB descriptors are damaged";
    case Kind::NoSoundCard:
        return "the DAC's ALSA card can't be opened";
    case Kind::NoStreamList:
        return "the sound driver lists no playback stream of the DAC";
    case Kind::BadStreamList:
        return "the sound driver's stream list of the DAC can't be read";
    case Kind::NoRate:
        return "the DAC's clock offers no sample rate that can be played";
    case Kind::Io:
        break;
    }
    // The longest text is 12 characters, 8 hex digits and the terminator, 21 bytes in all. The
    // cast makes a negative code print as its two's complement: -4 reads 0xfffffffc.
    char shown[32];
    std::snprintf(shown, sizeof shown, "USB error 0x%x", static_cast<unsigned>(error.code));
    return shown;
}

}  // namespace usb_engine::dac
