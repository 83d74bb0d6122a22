#pragma once

#include <expected>
#include <optional>

#include "audio_ring/ring.hpp"
#include "helper_link/message.hpp"
#include "helper_link/output.hpp"
#include "helper_link/output_error.hpp"
#include "uac2/caps.hpp"

namespace helper::player {

// The helper's side of the output: every request of the app but the start, which here
// streams from the reading end of a ring the helper made, and what only the helper asks.
class Player : public helper_link::OutputControls {
public:
    ~Player() override;

    virtual std::expected<void, helper_link::OutputError> start_with(const uac2::caps::Choice& choice,
                                                                     audio_ring::Consumer ring) = 0;
    // The DAC that the player knows of, or none.
    virtual std::optional<helper_link::message::DacInfo> info() = 0;
    virtual helper_link::message::Report report() = 0;
    // Gives a held DAC back to the system, remembering its volume.
    virtual void give_back() = 0;

protected:
    Player() = default;
};

}  // namespace helper::player
