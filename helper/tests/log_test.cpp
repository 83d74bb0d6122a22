/*
 * Captures what log writes and compares the resulting lines, an empty text included.
 */
#include "helper/system/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"

namespace helper::system {
namespace {

using Lines = std::vector<std::string>;

TEST(Log, EachTextIsOneLineWithThePrefixAndATextWithNulIsLeftOut) {
    testing::LogLines log_lines;
    log("Ready.");
    // The length 11 counts the NUL; without it the view would end at "half".
    log(std::string_view("half\0hidden", 11));
    log("");
    EXPECT_EQ(log_lines.lines(), (Lines{"Tessaline: Ready.", "Tessaline: "}));
}

}  // namespace
}  // namespace helper::system
