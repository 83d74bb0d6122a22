#include "helper/system/quit.hpp"

#include <gtest/gtest.h>
#include <util/testing/process.hpp>

#include <csignal>
#include <string>

#include <sys/wait.h>

#include "fixtures.hpp"

namespace helper::system {
namespace {

// Each quit signal, sent to the process (the kernel picks any thread that doesn't block
// it), ends the child through the Quit event; a second one after its run loop has gone is
// dropped and doesn't end it either.
TEST(Quit, EachQuitSignalEndsTheProgramThroughTheRunLoop) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        util::testing::Process child({QUIT_PROBE});
        ASSERT_GT(child.pid(), 0);
        ASSERT_EQ(child.line(), "ready") << signal;
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        EXPECT_EQ(child.line(), "quit") << signal;
        ASSERT_EQ(child.line(), "ended") << signal;
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        child.close_input();
        EXPECT_EQ(child.wait(), 0) << "after signal " << signal;
    }
}

}  // namespace
}  // namespace helper::system
