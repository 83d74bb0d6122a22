#pragma once

// The helper's access to a USB Audio Class 2 DAC: listing the DACs present, inspecting
// one while the system owns it, taking it from the system (then opening it), its rate,
// volume and mute, starting its stream, and giving it back. A DAC is known by its USB
// location: taking and giving back replace the device's handles, so every handle is
// found again by location when needed.
//
// The host outlives every object here and every stream started from them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_ring/ring.hpp"
#include "uac2/caps.hpp"
#include "uac2/replies.hpp"
#include "usb_engine/dac/error.hpp"
#include "usb_engine/dac/link.hpp"
#include "usb_engine/host.hpp"
#include "usb_engine/stream/stream.hpp"

namespace usb_engine::dac {

// One DAC in a listing.
struct Found {
    std::string name;
    std::vector<std::uint8_t> descriptor;  // the configuration descriptor, all of it
    std::uint32_t location = 0;
    uac2::caps::DeviceId id;

    friend bool operator==(const Found&, const Found&) = default;
};

// The high-speed USB Audio Class 2 stereo outputs present, in the order the host lists them.
Result<std::vector<Found>> list(host::Host& host);

// Gives back every DAC that no driver holds (as a crashed helper leaves them) and
// returns the names of those that went back.
Result<std::vector<std::string>> recover(host::Host& host);

// A DAC that the system owns; only its volume is touched.
class Idle {
public:
    Idle(uac2::caps::Capabilities capabilities, Controls controls, std::shared_ptr<host::Device> device)
        : capabilities_(std::move(capabilities)), controls_(std::move(controls)), device_(std::move(device)) {}

    const uac2::caps::Capabilities& capabilities() const { return capabilities_; }
    const Controls& controls() const { return controls_; }

    std::optional<float> volume_db() const;
    std::optional<uac2::replies::VolumeRange> volume_range() const;
    // Clamped into the DAC's range; nothing is sent without a range or for a value that
    // is not finite.
    Result<void> set_volume_db(float db) const;

private:
    uac2::caps::Capabilities capabilities_;
    Controls controls_;
    std::shared_ptr<host::Device> device_;
};

// A captured DAC. Dropping it gives the DAC back once no stream holds it any more.
class Dac {
public:
    // The DAC at this location as the system owns it.
    static Result<Idle> inspect(host::Host& host, std::uint32_t location);
    // Takes the DAC from the system; needs root.
    static Result<Dac> take(host::Host& host, std::uint32_t location);

    Dac(Dac&&) noexcept = default;
    Dac& operator=(Dac&&) noexcept = default;

    // Sets the choice's rate and starts streaming the ring; the reading end is dropped on
    // failure. On a simulated bus in virtual time ask for normal priority: there the
    // stream thread runs flat out whenever time may jump ahead.
    Result<stream::Stream> start(const uac2::caps::Choice& choice, audio_ring::Consumer reader,
                                 stream::Priority priority = stream::Priority::realtime);

    const uac2::caps::Capabilities& capabilities() const { return link_->capabilities; }
    const Controls& controls() const { return link_->controls(); }
    std::uint32_t location() const { return link_->location(); }

    std::optional<float> volume_db() const;
    std::optional<uac2::replies::VolumeRange> volume_range() const;
    Result<void> set_volume_db(float db) const;
    // Nothing is sent when the DAC has no mute control.
    Result<void> set_mute(bool on) const;

private:
    explicit Dac(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    std::shared_ptr<Link> link_;
};

}  // namespace usb_engine::dac
