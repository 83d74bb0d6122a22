/*
 * Makes test tracks from seeded noise and works out the bytes a DAC should receive for them. Each
 * builder keeps two forms of the same audio: the file a player serves and the decoded stream
 * expected from it. The expected wire bytes come from that decoded stream, never from the file, so
 * a recording can be compared without decoding anything here. The same seed and sizes describe the
 * same track.
 */
#include "tracks.hpp"

#include <algorithm>
#include <cstdlib>

#include <dsd_codec/pack.hpp>
#include <dsd_codec/testing/containers.hpp>
#include <uac2/confirmed.hpp>
#include <uac2/descriptor.hpp>
#include <usb_engine/sim/dac.hpp>

namespace system_test {

namespace testing = dsd_codec::testing;

namespace {

// Noise without either silence byte.
Bytes loud_noise(std::size_t size, std::uint32_t seed) {
    auto bytes = testing::noise(size, seed);
    for (auto& b : bytes) {
        // One step up is enough: 0x00 becomes 0x01 and 0x69 becomes 0x6a, and neither result is a
        // silence byte.
        if (b == dsd_codec::pcm_silence || b == dsd_codec::dsd_silence) b = static_cast<std::uint8_t>(b + 1);
    }
    return bytes;
}

// Left-justified samples whose every stored byte is loud.
std::vector<std::int32_t> loud_samples(std::uint8_t bits, std::uint64_t frames, std::uint32_t seed) {
    const unsigned width = bits / 8;
    const auto bytes = loud_noise(frames * 2 * width, seed);
    std::vector<std::int32_t> samples(frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t value = 0;
        // The first byte lands in the top bits: at 24 bits, 0x12 0x34 0x56 becomes 0x12345600. The
        // shift stays valid only for whole-byte depths up to 32 bits.
        for (unsigned b = 0; b < width; ++b) value |= std::uint32_t{bytes[i * width + b]} << (24 - 8 * b);
        samples[i] = static_cast<std::int32_t>(value);
    }
    return samples;
}

Track pcm_track(const std::string& name, std::string type, std::uint32_t rate, std::uint8_t bits,
                std::uint64_t frames, std::uint32_t seed, bool raw) {
    const auto samples = loud_samples(bits, frames, seed);
    const dsd_codec::Format format{rate, true, bits};
    const auto stored = testing::stored_samples(samples, bits, raw);
    return Track{name, std::move(type), raw ? stored : testing::wav(format, stored), format,
                 testing::normalised_samples(samples, bits)};
}

}  // namespace

// DSD at 2822400 gives 88200 frames per second.
std::uint32_t Track::frame_rate() const { return format.pcm ? format.rate : format.rate / 32; }

Track wav(const std::string& name, std::uint32_t rate, std::uint8_t bits, std::uint64_t frames, std::uint32_t seed) {
    return pcm_track(name, "audio/wav", rate, bits, frames, seed, false);
}

Track raw_l24(const std::string& name, std::uint32_t rate, std::uint64_t frames, std::uint32_t seed) {
    return pcm_track(name, "audio/L24;rate=" + std::to_string(rate) + ";channels=2", rate, 24, frames, seed, true);
}

Track dsf(const std::string& name, std::uint32_t rate, std::uint64_t pairs, std::uint32_t seed) {
    auto audio = loud_noise(pairs * 2, seed);
    testing::DsfHeader header;
    header.rate = rate;
    // Braced initialisers run left to right, so the file is built from `audio` before the last
    // member moves it away.
    return Track{name, "audio/dsf", testing::dsf(audio, header), {rate, false, 0}, std::move(audio)};
}

Track dff(const std::string& name, std::uint32_t rate, std::uint64_t pairs, std::uint32_t seed) {
    auto audio = loud_noise(pairs * 2, seed);
    testing::DffProps props;
    props.rate = rate;
    return Track{name, "audio/dff", testing::dff(audio, props), {rate, false, 0}, std::move(audio)};
}

uac2::caps::Capabilities simulated_dac(std::string_view confirmed, std::vector<std::uint32_t> rates) {
    usb_engine::sim::DacConfig dac;
    // An empty list keeps the rates that the simulation's configuration starts with.
    if (!rates.empty()) dac.rates = std::move(rates);
    auto output = uac2::parse(dac.descriptor);
    if (!output) std::abort();  // the simulation's own descriptor
    return uac2::caps::Capabilities({dac.vendor, dac.product, dac.release}, std::move(*output), dac.rates)
        .with(uac2::confirmed::Confirmed::parse(confirmed));
}

Playing playing(const uac2::caps::Capabilities& dac, const Track& track) {
    Playing out;
    if (auto choice = dac.choose(track.format)) out.choice = *choice;
    out.frame_size = dsd_codec::pack::frame_size(out.choice.wire);
    // Widened before multiplying, so the product is computed in 64 bits; 6-byte frames at 96000
    // give 576000 bytes.
    out.lead_in = std::uint64_t{out.frame_size} * out.choice.rate;
    out.silence = dsd_codec::pack::silence(out.choice.wire);
    return out;
}

Bytes wire_bytes(const uac2::caps::Capabilities& dac, std::span<const Track* const> tracks) {
    Bytes out;
    if (tracks.empty()) return out;
    // The first track alone settles the wire. One packer takes all the tracks and is flushed only
    // after the last, so no stream end falls between two of them.
    dsd_codec::pack::Packer packer(playing(dac, *tracks.front()).choice.wire);
    for (const auto* track : tracks) packer.push(track->normalised, out);
    packer.flush(out);
    return out;
}

Bytes wire_bytes(const uac2::caps::Capabilities& dac, const Track& track) {
    // The array converts to a span, which selects the overload above instead of calling this one
    // again.
    const Track* one[] = {&track};
    return wire_bytes(dac, one);
}

}  // namespace system_test
