#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stand-in signaling server is Python; its own smoke check drives it over
// loopback as an agent and an operator. Run here so it is part of every test run.
TEST(SignalingServerTool, RegistersAgentsAndRelaysASession) {
    EXPECT_EQ(run(std::string("/usr/bin/python3 ") + VELMAR_SOURCE_DIR +
                  "/tests/tools/signaling_server_smoke.py"),
              0);
}

// The operator page in headless Chromium against an aiortc peer playing the
// agent, in a network namespace of its own with only loopback.
TEST(SignalingServerTool, OperatorPageShowsTheAgentsVideo) {
    int rc = run(std::string("unshare -rn sh -c 'ip link set lo up && exec /usr/bin/python3 ") +
                 VELMAR_SOURCE_DIR + "/tests/tools/operator_page_check.py'");
    if (rc == 77) GTEST_SKIP() << "aiortc, Chromium or playwright-core missing";
    EXPECT_EQ(rc, 0);
}

}  // namespace
