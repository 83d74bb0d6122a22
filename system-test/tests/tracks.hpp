#pragma once

// The test's tracks, written by the project's own container builders, and the bytes the
// DAC must receive for each: its decoded samples packed by the product's packer for the
// wire that the DAC's capabilities choose. The audio is noise in which neither silence
// byte (0x00 of PCM, 0x69 of DSD) occurs, so that in a recording every run of silence is
// the stream's own and every other byte is the track's.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <dsd_codec/format.hpp>
#include <uac2/caps.hpp>

namespace system_test {

using Bytes = std::vector<std::uint8_t>;

struct Track {
    std::string name;  // the file's name on the player's server
    std::string type;  // its content type
    Bytes file;
    dsd_codec::Format format;
    Bytes normalised;  // the decoded stream

    // Packed frames per second: the PCM rate, or the DSD rate / 32.
    std::uint32_t frame_rate() const;
};

Track wav(const std::string& name, std::uint32_t rate, std::uint8_t bits, std::uint64_t frames, std::uint32_t seed);
// Raw big-endian 24-bit PCM, served as "audio/L24".
Track raw_l24(const std::string& name, std::uint32_t rate, std::uint64_t frames, std::uint32_t seed);
// `pairs` left/right byte pairs at the DSD `rate`.
Track dsf(const std::string& name, std::uint32_t rate, std::uint64_t pairs, std::uint32_t seed);
Track dff(const std::string& name, std::uint32_t rate, std::uint64_t pairs, std::uint32_t seed);

// The simulated DAC as the helper runs it by default (or with these clock rates), and as
// the confirmed list sets it up.
uac2::caps::Capabilities simulated_dac(std::string_view confirmed = "", std::vector<std::uint32_t> rates = {});

// What the DAC takes of these tracks played one after the other in one stream: their
// decoded streams through one packer for the wire that `dac` chooses for the first.
Bytes wire_bytes(const uac2::caps::Capabilities& dac, std::span<const Track* const> tracks);
Bytes wire_bytes(const uac2::caps::Capabilities& dac, const Track& track);

// How the DAC plays a track: the setting it chooses and what follows from it.
struct Playing {
    uac2::caps::Choice choice;
    std::uint32_t frame_size = 0;  // bytes of one packed frame
    std::uint64_t lead_in = 0;     // bytes of the second of silence that each stream begins with
    std::uint8_t silence = 0;      // the wire's silence byte
};
Playing playing(const uac2::caps::Capabilities& dac, const Track& track);

}  // namespace system_test
