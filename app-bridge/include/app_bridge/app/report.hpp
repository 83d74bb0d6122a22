#pragma once

// The DAC report: a plain text the user saves and can send along with a question about
// a DAC. Under the front end's own header it describes the last DAC the helper reported,
// what the check found on it, what is remembered for its model and the DAC's raw USB
// configuration descriptor. Pure text building; `App::report` gathers the inputs.

#include <optional>
#include <string>
#include <string_view>

#include <helper_link/message.hpp>
#include <uac2/confirmed.hpp>
#include <upnp_renderer/transport.hpp>

#include "app_bridge/app/shared.hpp"

namespace app_bridge::app {

std::string write_report(std::string_view header, const helper_link::message::DacInfo& dac, const Answers& answers,
                         const std::optional<upnp_renderer::transport::VolumeRange>& volume,
                         const uac2::confirmed::Confirmed& confirmed);

}  // namespace app_bridge::app
