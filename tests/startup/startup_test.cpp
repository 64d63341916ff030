// The agent's start-up, seen from outside: the real program in a fresh HOME,
// inside a network namespace of its own so that nothing reaches past loopback,
// or, to meet the test's own server on loopback, given only that server.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <set>
#include <thread>

#include "access/credential.hpp"
#include "access/identity.hpp"
#include "support/process.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "support/ws_server.hpp"
#include "support/xvfb.hpp"
#include "util/file.hpp"

// Last: Xlib's macros (Bool, None, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> agent(std::vector<std::string> args) {
    std::vector<std::string> argv{"unshare", "-rn", VELMAR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

const std::string& display() {
    static test::Xvfb xvfb("800x800x24");
    return xvfb.display();
}

// The agent's window needs a display; without one it ends with status 1.
std::vector<std::string> env_for(const test::TempHome& home, bool with_display = true) {
    return {"HOME=" + home.path().string(), "DISPLAY=" + (with_display ? display() : ""),
            "XDG_CONFIG_HOME=", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
}

// Whether a window titled "Velmar" is shown on `d` (at any depth: a window
// manager would have reparented it).
bool velmar_window_shown(Display* d, ::Window w) {
    XWindowAttributes attrs{};
    char* name = nullptr;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable &&
        XFetchName(d, w, &name) && name) {
        const bool match = std::string(name) == "Velmar";
        XFree(name);
        if (match) return true;
    }
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = velmar_window_shown(d, children[i]);
    if (children) XFree(children);
    return found;
}

bool velmar_window_shown() {
    Display* d = XOpenDisplay(display().c_str());
    if (!d) return false;
    // Windows come and go while the tree is walked (the agent's start makes
    // and drops some): a window gone between listing and asking is a
    // BadWindow, which Xlib's own handler would answer by ending this process.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool shown = velmar_window_shown(d, DefaultRootWindow(d));
    XCloseDisplay(d);
    XSetErrorHandler(previous);
    return shown;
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
        // A password in the URL is used but never logged.
        {{"--server", "ws://destek:s3cr3t@127.0.0.1:9/ws"}, kLocal},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        test::Process p(agent(c.args), env_for(home));
        ASSERT_TRUE(test::eventually([&] { return count(home.log_text(), "Başladı") == 1; }));
        EXPECT_NE(home.log_text().find("sunucu " + c.url + ", "), std::string::npos)
            << home.log_text();
        EXPECT_EQ(stop(p), 0);
        EXPECT_EQ(home.log_text().find("s3cr3t"), std::string::npos) << home.log_text();
    }
}

TEST(Startup, WithoutADisplayItEndsWithStatusOneAndSaysWhy) {
    struct Case {
        const char* display;  // nullptr: DISPLAY not set
        std::string line;
    } cases[] = {
        {nullptr, "velmar: pencere sistemi başlatılamadı: DISPLAY tanımlı değil\n"},
        {":4321", "velmar: pencere sistemi başlatılamadı: X ekranına bağlanılamadı: :4321\n"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        auto env = env_for(home, false);
        if (c.display) env.push_back(std::string("DISPLAY=") + c.display);
        test::Process p(agent({"--server", kLocal}), env);
        EXPECT_EQ(p.wait(60s), 1);
        EXPECT_EQ(p.stderr_text(), c.line);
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

// What is not a regular file, where the agent keeps its own files: the agent
// starts all the same, registers with the server and shows its window.
TEST(Startup, FilesThatAreNotRegularFilesNeitherStopNorBreakTheStart) {
    const auto app = [](const test::TempHome& h) { return h.app_dir(); };
    struct Case {
        const char* name;
        std::function<void(const test::TempHome&)> make;
        bool credential = false;
        // Checked once the agent has registered.
        std::function<void(const test::TempHome&, test::WsPeer&)> then = {};
    } cases[] = {
        {"FIFO at agent.json",
         [&](const test::TempHome& h) { ASSERT_TRUE(test::make_fifo(app(h) / "agent.json")); }},
        {"agent.json linked to /dev/zero",
         [&](const test::TempHome& h) {
             fs::create_directories(app(h));
             fs::create_symlink("/dev/zero", app(h) / "agent.json");
         }},
        {"FIFO at agent.lock",
         [&](const test::TempHome& h) { ASSERT_TRUE(test::make_fifo(app(h) / "agent.lock")); }},
        {"FIFO at agent.log",
         [&](const test::TempHome& h) { ASSERT_TRUE(test::make_fifo(app(h) / "agent.log")); },
         false,
         [&](const test::TempHome& h, test::WsPeer&) {
             EXPECT_EQ(fs::status(app(h) / "agent.log").type(), fs::file_type::fifo);
         }},
        {"FIFO at the launch agent, a credential stored",
         [](const test::TempHome& h) {
             ASSERT_TRUE(
                 test::make_fifo(h.path() / "Library/LaunchAgents/com.brenuk.velmar.agent.plist"));
         },
         true,
         [](const test::TempHome& h, test::WsPeer&) {
             EXPECT_NE(h.log_text().find("Açılışta başlat kaydı yazılamadı"), std::string::npos);
         }},
        {"FIFO at the login entry, a credential stored",
         [](const test::TempHome& h) {
             ASSERT_TRUE(
                 test::make_fifo(h.path() / ".config/autostart/com.brenuk.velmar.agent.desktop"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        if (c.credential) {
            const auto [salt, hash] = access::hash_new("kalıcı");
            ASSERT_TRUE(save_identity(Identity{.access_salt = salt, .access_hash = hash}).ok());
        }
        c.make(home);
        // Loopback only: the server is the test's own.
        test::WsServer server;
        test::Process p({VELMAR_BINARY, "--server", server.url()}, env_for(home));
        // Generous: under the sanitizer builds the start alone takes seconds.
        auto peer = server.accept(60s);
        const auto reg = peer ? peer->recv(30s) : std::nullopt;
        if (!reg) {
            ADD_FAILURE() << "no register";
            continue;
        }
        EXPECT_NE(reg->find("\"t\":\"register\""), std::string::npos) << *reg;
        EXPECT_TRUE(test::eventually([] { return velmar_window_shown(); }, 60s));
        // The identity is saved in place of whatever stood there.
        peer->send(R"({"t":"registered","id":"A1","secret":"s1"})");
        EXPECT_TRUE(test::eventually([&] { return load_identity().id == "A1"; }));
        if (c.then) c.then(home, *peer);
        EXPECT_EQ(stop(p), 0);
    }
}

}  // namespace
}  // namespace velmar
