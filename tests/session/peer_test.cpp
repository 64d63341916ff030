// What one session's connection leaves behind once it is gone.
#include "session/peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velmar::session {
namespace {

// Threads of this process with the given name.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// Each connection runs an ICE thread of its own (with its sockets); a
// connection that was played, given data channels and closed must take it
// along when it goes, or every session leaves one behind.
TEST(Peer, APlayedAndClosedConnectionLeavesNoIceThreadBehind) {
    const int before = threads_named("webrtc:ice");
    for (int round = 0; round < 3; ++round) {
        auto liveness = std::make_shared<Liveness>(system_clock());
        auto created = Peer::create(
            {}, 1234, [](PeerEvent) {}, liveness);
        ASSERT_TRUE(created.ok()) << created.error().text();
        std::unique_ptr<Peer> peer = std::move(created.value());
        ASSERT_GT(threads_named("webrtc:ice"), before);
        ASSERT_TRUE(peer->play().ok());
        ASSERT_TRUE(peer->create_data_channel("input").ok());
        peer->close();
    }
    // The thread ends as the connection is finalised: allow it a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threads_named("webrtc:ice") > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threads_named("webrtc:ice"), before);
}

}  // namespace
}  // namespace velmar::session
