/*
 * Sizes and creates the shared memory through which the app's audio reaches the player.
 */
#include "helper/server/ring.hpp"

#include <bit>
#include <string>

#include "dsd_codec/wire.hpp"

namespace helper::server {

using helper_link::message::Failure;

// One second of frames, rounded up to a power of two: 8-byte frames at 48000 Hz make 384000 bytes
// and so a ring of 524288. The product is taken in 64 bits so that a high rate can't overflow it.
std::uint64_t ring_size(const uac2::caps::Choice& choice) {
    return std::bit_ceil(std::uint64_t{dsd_codec::pack::frame_size(choice.wire)} * choice.rate);
}

std::expected<std::pair<std::shared_ptr<helper_link::socket::Memory>, audio_ring::Consumer>, Failure> make_ring(
    std::uint64_t size) {
    auto memory = helper_link::socket::Memory::make(size);
    if (!memory) return std::unexpected(Failure(Failure::Kind::Text, memory.error().message()));
    auto ends = (*memory)->ring();
    if (!ends) return std::unexpected(Failure(Failure::Kind::Text, std::string(audio_ring::text(ends.error()))));
    // The app makes its own writing end in the memory it receives.
    return std::pair(std::move(*memory), std::move(ends->second));
}

}  // namespace helper::server
