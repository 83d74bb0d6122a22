#pragma once

// Simulated DACs made to look, to libusb and alsa-lib, like real ones plugged into this
// computer: for the tests and the benchmark of the libusb backend.
//
// umockdev's preload library (the process must run under it) redirects /sys, /dev and
// /proc into a test bed of ours. There each DAC is what the kernel would publish of it:
// a USB device in sysfs with its descriptors, speed, product name and interfaces, a
// usbfs node whose ioctls we answer, and, while the kernel's sound driver is bound to it,
// the ALSA card that driver makes of it (its sysfs entry, its /proc/asound files and a
// control device whose ioctls we answer).
//
// Behind all of it stands a simulated DAC (usb_engine::sim) on a simulated bus in real
// time: class requests, alternate settings, isochronous transfers with their timing,
// feedback, faults and the recording of every packet are the simulation's. What is added
// here is what the kernel does between a program and the device:
// - Drivers and claims: each audio interface is bound to the kernel's sound driver
//   (as after plugging in), to a program through usbfs, or to nothing. A claim, and a
//   class request or transfer addressed to an interface, fails with EBUSY while another
//   driver has the interface; an interface that nobody has is claimed by the request.
//   Disconnecting the driver unbinds it; connecting binds the sound driver to every
//   audio interface that has none. Claims end when the program closes its node.
// - URBs: isochronous URBs go out as soon as possible, right behind those already
//   queued on the endpoint, as the kernel sends URBs flagged ISO_ASAP. A finished URB
//   waits to be reaped by the program that submitted it, and the node polls writable
//   exactly while a URB waits (the node is a pipe kept full otherwise), so that an event
//   loop sleeps as it does on a real device. A discarded URB is reaped at once with
//   ENOENT. On unplug every URB still queued ends with ESHUTDOWN, and every later call
//   fails with ENODEV.
// - ALSA: the card's controls are the feature unit's volume and mute as the kernel's
//   driver names them, read and written through the simulated DAC; its stream file
//   lists the rates the clock's RANGE reply offers.
//
// What the node can't do: raise POLLERR on unplug (a pipe's reader never sees it), so a
// program learns of the unplug from its URBs and the hot-plug event instead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "usb_engine/sim/clock.hpp"
#include "usb_engine/sim/dac.hpp"

namespace usb_engine::emulated {

// Runs this program again under umockdev's preload library unless it already runs
// under it (telling AddressSanitizer that the preload may come first); returns once it
// does, or when it can't be run again.
void run_under_preload(char** argv);

// Who has an interface of an emulated DAC.
enum class Binding : std::uint8_t { none, sound_driver, program, other_program };

class Dac;

// The umockdev test bed of the process, and the DACs in it; it outlives their handles.
class Testbed {
public:
    // The test bed of this process; none when it doesn't run under umockdev's preload
    // library.
    static std::unique_ptr<Testbed> create();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Plugs in a DAC. Its location names its place: the bus in the top byte (1 or more),
    // then one port per nibble down from the root hub. `captured` in the config means
    // that no driver is bound to its audio interfaces, as a crashed helper leaves them;
    // otherwise the sound driver has them.
    std::shared_ptr<Dac> add(sim::DacConfig config);

    // The kernel's sound driver is loaded (as at first) or not: without it no driver
    // wants an audio interface that is connected again.
    void load_sound_driver(bool loaded);

    // The real-time clock of the simulation.
    sim::Clock& clock();

    struct State;

private:
    explicit Testbed(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The test's handle on one emulated DAC.
class Dac {
public:
    // The simulated DAC behind it: its state, its recording and its faults.
    sim::Dac& sim();

    Binding binding(std::uint8_t interface) const;
    // The ALSA card number while the sound driver has the audio control interface.
    std::optional<int> card() const;
    // Another program has claimed every audio interface (true) or let them go (false).
    void hold(bool held);
    // Pulls the plug: the DAC leaves sysfs and /dev with a remove event.
    void unplug();
    // The kernel refuses to detach the driver of this interface, which also keeps it when
    // the control interface is detached.
    void refuse_detach(std::uint8_t interface);
    // While the sound driver has it, what the driver published of it, broken as a faulty
    // kernel might leave it: the card's stream list replaced by this text (its stream0
    // file), or the card's control device gone, so that the card can't be opened.
    void rewrite_stream_list(const std::string& text);
    void remove_card_control();

    struct State;
    explicit Dac(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

}  // namespace usb_engine::emulated
