#include <gtest/gtest.h>

#include <filesystem>

#include <util/testing/process.hpp>

namespace upnp_renderer {
namespace {

using namespace std::chrono_literals;

// A real control point library (the npm package upnp-device-client, installed
// by the setup script) against the HTTP side of the renderer.
TEST(RealClient, ReadsDescriptionsAndControlsTheRenderer) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Node.js is not installed";
    ASSERT_TRUE(std::filesystem::exists(std::string(NODE_CLIENT_DIR) + "/node_modules/upnp-device-client"))
        << "run scripts/setup --tests to install the test's npm packages";
    util::testing::Process renderer({RENDERER_FIXTURE, "--http"});
    ASSERT_TRUE(renderer.started());
    const auto port = renderer.line(10s);
    ASSERT_TRUE(port && port->starts_with("port "));
    util::testing::Process client({"node", std::string(NODE_CLIENT_DIR) + "/client.js", port->substr(5)});
    const auto output = client.rest(60s);
    EXPECT_EQ(client.wait(), 0) << output;
    EXPECT_NE(output.find("client: all steps passed"), std::string::npos) << output;
    renderer.close_input();
    EXPECT_EQ(renderer.wait(), 0);
}

}  // namespace
}  // namespace upnp_renderer
