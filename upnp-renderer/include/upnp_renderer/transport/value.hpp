#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <upnp_renderer/transport.hpp>

namespace upnp_renderer::transport {

// The text of an out argument of a Get action for a status copy; the backend is
// asked only for the Sink formats. Unknown names give "NOT_IMPLEMENTED".
std::string value(std::string_view name, const Status& status, const Backend& backend);

// The UPnP Volume (0 to 100) of a status; 100 while the volume is unknown.
std::uint8_t percent(const Status& status);

// The dB volume for a UPnP Volume of `v` (limited to 100) in `range`; the
// inverse of percent() to within rounding.
float volume_for_percent(std::uint8_t v, VolumeRange range);

// A dB value in 1/256 dB steps as UPnP writes VolumeDB: rounded half away
// from zero, limited to 16 bits; 0 for not-a-number.
std::int16_t db_steps(float db);

}  // namespace upnp_renderer::transport
