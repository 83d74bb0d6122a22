// The libusb backend at the host interface itself, where the DAC layer doesn't show it:
// handles turning stale, and a class request that the DAC never answers.

#include <gtest/gtest.h>

#include "../rig.hpp"
#include "emulated.hpp"

namespace usb_engine::testing {
namespace {

using namespace std::chrono_literals;
using host::Status;

class Host : public ::testing::Test, public Emulated {
protected:
    std::shared_ptr<host::Device> device() {
        auto devices = host->devices();
        EXPECT_TRUE(devices && devices->size() == 1);
        return devices && !devices->empty() ? devices->front() : nullptr;
    }
};

TEST_F(Host, TakingAndGivingBackTurnTheHandleStale) {
    SKIP_UNLESS_ROOT();
    add(emulated_dac());
    start_host();
    auto before = device();
    EXPECT_TRUE(before->has_driver());
    ASSERT_TRUE(before->take_from_system());
    EXPECT_EQ(before->location().error().status, Status::no_device);
    EXPECT_FALSE(before->has_driver());  // a stale handle has none

    auto taken = device();
    EXPECT_EQ(taken->location(), first_port);
    EXPECT_FALSE(taken->has_driver());
    ASSERT_TRUE(taken->give_back_to_system());
    EXPECT_EQ(taken->open().error().status, Status::no_device);
    EXPECT_TRUE(device()->has_driver());
}

TEST_F(Host, AClassRequestTheDacNeverAnswersTimesOut) {
    SKIP_UNLESS_ROOT();
    auto emulated = add(emulated_dac());
    emulated->sim().refuse(sim::RequestFault{.request = 0x01, .selector = 0x02, .times_out = true});
    start_host();
    ASSERT_TRUE(device()->take_from_system());
    auto taken = device();
    ASSERT_TRUE(taken->open());

    // GET CUR of the feature unit's master volume.
    const host::ControlSetup volume{0xa1, 0x01, 0x0200, 0x0200};
    std::vector<std::uint8_t> reply;
    const auto began = std::chrono::steady_clock::now();
    auto answered = taken->control_in(volume, 2, reply, host::Timeouts{200ms, 200ms});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().status, Status::timeout);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1900ms);  // before the DAC would have given up itself
}

}  // namespace
}  // namespace usb_engine::testing
