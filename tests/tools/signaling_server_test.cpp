#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <string>

namespace {

// The stand-in signaling server is Python; its own smoke check drives it over
// loopback as an agent and an operator. Run here so it is part of every test run.
TEST(SignalingServerTool, RegistersAgentsAndRelaysASession) {
    std::string command = std::string("/usr/bin/python3 ") + VELMAR_SOURCE_DIR +
                          "/tests/tools/signaling_server_smoke.py";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
