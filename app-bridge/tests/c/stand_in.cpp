#include "stand_in.h"

#include <memory>
#include <string>

#include "../fixture.hpp"
#include "../helper_stand_in.hpp"
#include "helper_link/socket/path.hpp"

struct StandIn {
    app_bridge::testing::HelperStandIn helper;
};

namespace {

std::optional<helper_link::message::DacInfo> dac_if(int with_dac) {
    if (with_dac == 0) return std::nullopt;
    return app_bridge::testing::dac();
}

}  // namespace

extern "C" {

StandIn* stand_in_start(int with_dac) {
    // Where bridge_start's client looks for the helper, under the stand-in's own folder.
    std::unique_ptr<StandIn> stand_in(new StandIn{
        app_bridge::testing::HelperStandIn(dac_if(with_dac), std::string(helper_link::socket::helper_service))});
    if (!stand_in->helper.listening()) return nullptr;
    return stand_in.release();
}

void stand_in_plug(StandIn* helper, int with_dac) { helper->helper.plug(dac_if(with_dac)); }

void stand_in_stop(StandIn* helper) { delete helper; }

}  // extern "C"
