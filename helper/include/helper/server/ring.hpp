#pragma once
// The audio ring of a Start: one second of the stream's wire bytes, in shared memory that
// the reply carries to the app, which makes its own writing end there.

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

#include "audio_ring/ring.hpp"
#include "helper_link/message.hpp"
#include "helper_link/socket/memory.hpp"
#include "uac2/caps.hpp"

namespace helper::server {

// Frame size × rate, rounded up to a power of two (1 for 0).
std::uint64_t ring_size(const uac2::caps::Choice& choice);

// New shared memory of `size` data bytes and the ring's reading end in it; a failure as it
// goes to the app: the system's text, or the ring's.
std::expected<std::pair<std::shared_ptr<helper_link::socket::Memory>, audio_ring::Consumer>,
              helper_link::message::Failure>
make_ring(std::uint64_t size);

}  // namespace helper::server
