#include <gtest/gtest.h>

#include "usb_engine/emulated/testbed.hpp"

// The emulated DACs need umockdev's preload library under the whole process.
int main(int argc, char** argv) {
    usb_engine::emulated::run_under_preload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
