// The console's start seen from outside, without a display: the message and
// status when the window system cannot be reached, and the single-instance exchange.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "operator/single_instance.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmar::console {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleStart, NoDisplayEndsWithTheMessageAndStatus101) {
    test::TempHome home;
    const auto runtime = home.path() / "run";
    std::filesystem::create_directories(runtime);
    test::Process p({VELMAR_BINARY, "--operator"},
                    {"HOME=" + home.path().string(),
                     "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.string()});
    const auto status = p.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    EXPECT_NE(p.stderr_text().find("uygulama başlatılamadı"), std::string::npos) << p.stderr_text();
}

// Connects to the running console's socket and sends `text`.
bool send(const std::filesystem::path& sock, std::string_view text) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

TEST(ConsoleSingleInstance, OnlyShowIsAcceptedAndASecondClaimForwards) {
    test::TempHome home;
    const auto dir = home.path() / "velmar";
    auto first = single_instance::claim(dir);
    ASSERT_EQ(first.start, single_instance::Start::first);
    ASSERT_TRUE(first.guard);
    int shown = 0;
    first.guard->serve([&] { ++shown; });
    auto pump = [] {
        for (int i = 0; i < 50; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(2000);
        }
    };
    const auto sock = dir / "operator.sock";
    for (auto junk : {"hello", "show please", "sho", "SHOW", ""}) ASSERT_TRUE(send(sock, junk));
    pump();
    EXPECT_EQ(shown, 0);

    // A second start in another thread of this process: flock locks belong to
    // the open file, so a second open is refused like another process.
    std::optional<single_instance::Claim> second;
    std::atomic<bool> done{false};
    std::thread t([&] {
        second.emplace(single_instance::claim(dir));
        done = true;
    });
    while (!done) pump();
    t.join();
    EXPECT_EQ(second->start, single_instance::Start::forwarded);
    pump();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ((std::filesystem::status(dir).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
}

TEST(ConsoleSingleInstance, ALockThatIsNoRegularFileLetsTheConsoleRunWithoutOne) {
    test::TempHome home;
    const auto dir = home.path() / "velmar";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "operator.lock").c_str(), 0600), 0);
    const auto claim = single_instance::claim(dir);  // a FIFO's open would wait for a writer
    EXPECT_EQ(claim.start, single_instance::Start::first);
    EXPECT_FALSE(claim.guard);
}

}  // namespace
}  // namespace velmar::console
