// The agent's start-up, seen from outside: the real program in a fresh HOME,
// inside a network namespace of its own so that nothing reaches past loopback.

#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <thread>

#include "access/credential.hpp"
#include "access/identity.hpp"
#include "support/xvfb.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "util/file.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> agent(std::vector<std::string> args) {
    std::vector<std::string> argv{"unshare", "-rn", VELMAR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The agent's window needs a display; without one it ends with status 1.
std::vector<std::string> env_for(const test::TempHome& home, bool with_display = true) {
    static test::Xvfb display("800x800x24");
    return {"HOME=" + home.path().string(), "DISPLAY=" + (with_display ? display.display() : ""),
            "XDG_CONFIG_HOME=", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

const std::string kLocal = "ws://127.0.0.1:9/ws";

// Ends a running agent the way a user's session would, once its window has had
// time to come up, and returns its exit status.
std::optional<int> stop(test::Process& p) {
    std::this_thread::sleep_for(300ms);
    p.signal(SIGTERM);
    // Generous: under the sanitizer builds, with tests side by side, the
    // window's start-up alone takes seconds.
    return p.wait(60s);
}

TEST(Startup, FirstStartMakesTheFolderLogsAndHoldsTheLockAgainstASecondStart) {
    test::TempHome home;
    test::Process first(agent({"--server", kLocal}), env_for(home));
    ASSERT_TRUE(test::eventually([&] { return count(home.log_text(), "Başladı") == 1; }));
    EXPECT_NE(home.log_text().find(" Başladı: sürüm 0.1.0, sunucu ws://127.0.0.1:9/ws, macOS "
                                   "ekran yakalama + WebRTC\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(home.app_dir() / "agent.lock"));
    // Every descriptor the running agent holds beyond the standard three is
    // close-on-exec, so a child (the operator console) inherits neither the
    // lock nor a connection. Two looks apart: a descriptor that a library
    // opens and closes again at once (sanitizer runtimes do) is not held.
    auto lacking_cloexec = [&] {
        std::set<std::string> out;
        const std::string proc = "/proc/" + std::to_string(first.pid());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(proc + "/fdinfo", ec)) {
            const auto fd = e.path().filename().string();
            if (std::stoi(fd) <= 2) continue;
            const auto info = file::read(e.path()).value_or("");
            const auto at = info.find("flags:");
            if (at == std::string::npos) continue;  // closed meanwhile
            if (std::stoul(info.substr(at + 6), nullptr, 8) & 02000000) continue;
            out.insert(fd + " -> " + fs::read_symlink(proc + "/fd/" + fd, ec).string());
        }
        return out;
    };
    std::this_thread::sleep_for(500ms);
    const auto first_look = lacking_cloexec();
    std::this_thread::sleep_for(300ms);
    for (const auto& fd : lacking_cloexec())
        EXPECT_FALSE(first_look.count(fd)) << "fd " << fd << " lacks O_CLOEXEC";

    test::Process second(agent({"--server", kLocal}), env_for(home));
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_EQ(count(home.log_text(), "Başladı"), 1);  // the second start wrote nothing

    EXPECT_EQ(stop(first), 0);
}

TEST(Startup, ServerOptionTakesTheArgumentAfterTheFirstOccurrence) {
    struct Case {
        std::vector<std::string> args;
        std::string url;
    } cases[] = {
        {{"--server", kLocal, "--server", "ws://127.0.0.2:9/ws"}, kLocal},
        {{"--autostart", "--server"}, VELMAR_DEFAULT_SERVER},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        test::Process p(agent(c.args), env_for(home));
        ASSERT_TRUE(test::eventually([&] { return count(home.log_text(), "Başladı") == 1; }));
        EXPECT_NE(home.log_text().find("sunucu " + c.url + ", "), std::string::npos)
            << home.log_text();
        EXPECT_EQ(stop(p), 0);
    }
}

TEST(Startup, OperatorModeIsChosenBeforeAnythingElse) {
    for (const char* mode : {"--operator", "--keyhook"}) {
        test::TempHome home;
        // Without a display the console ends with its own status, having
        // made nothing of the agent's.
        test::Process p(agent({"--bench", mode, "--server", kLocal}), env_for(home, false));
        EXPECT_EQ(p.wait(20s), 101) << mode;
        EXPECT_FALSE(fs::exists(home.app_dir())) << mode;  // no log, no lock
    }
}

TEST(Startup, BenchLogsOneLineAndEndsWithoutTheLock) {
    test::TempHome home;
    test::Process p(agent({"--server", kLocal, "--bench"}), env_for(home, false));
    EXPECT_EQ(p.wait(60s), 0);
    const auto log = home.log_text();
    EXPECT_EQ(count(log, "\n"), 1);
    EXPECT_NE(log.find(" BENCH hatası: "), std::string::npos) << log;  // no display here
    EXPECT_FALSE(fs::exists(home.app_dir() / "agent.lock"));
}

TEST(Startup, StoredCredentialRewritesTheLaunchAgent) {
    test::TempHome home;
    const auto [salt, hash] = access::hash_new("kalıcı");
    ASSERT_TRUE(save_identity(Identity{.access_hash = hash, .company = "Acme"}).ok());
    test::Process p(agent({"--server", kLocal}), env_for(home));
    const auto plist = home.path() / "Library/LaunchAgents/com.brenuk.velmar.agent.plist";
    ASSERT_TRUE(test::eventually([&] { return fs::exists(plist); }));
    EXPECT_NE(file::read(plist).value_or("").find("velmar</string><string>--autostart"),
              std::string::npos);
    EXPECT_EQ(stop(p), 0);
}

TEST(Startup, LegacyFolderIsTakenOverAndAnOversizedLogRotated) {
    test::TempHome home;
    const auto legacy = home.path() / "Library/Application Support/Brenukvelmar";
    fs::create_directories(legacy);
    ASSERT_TRUE(file::write(legacy / "agent.log", std::string(1'000'001, 'x')).ok());
    test::Process p(agent({"--server", kLocal}), env_for(home));
    ASSERT_TRUE(test::eventually([&] { return count(home.log_text(), "Başladı") == 1; }));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(fs::file_size(home.app_dir() / "agent.log.1"), 1'000'001u);
    EXPECT_EQ(stop(p), 0);
}

TEST(Startup, ALockFileThatCannotBeOpenedLetsAgentsRunSideBySide) {
    test::TempHome home;
    fs::create_directories(home.app_dir() /
                           "agent.lock");  // a folder: cannot be opened for writing
    test::Process first(agent({"--server", kLocal}), env_for(home));
    test::Process second(agent({"--server", kLocal}), env_for(home));
    EXPECT_TRUE(test::eventually([&] { return count(home.log_text(), "Başladı") == 2; }));
    EXPECT_EQ(stop(first), 0);
    EXPECT_EQ(stop(second), 0);
}

}  // namespace
}  // namespace velmar
