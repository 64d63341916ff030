#include "log/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/redact.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "util/file.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(Log, LineIsLocalTimeWithMillisecondsThenTheTextUnchanged) {
    test::TempHome home;
    log::write("Başladı: sürüm 0.1.0");
    log::write("iki\nsatır");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Başladı: sürüm 0\.1\.0\n)"
                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} iki\nsatır\n)");
    EXPECT_TRUE(std::regex_match(home.log_text(), line)) << home.log_text();
}

TEST(Log, RotatesOnlyAboveAMillionBytesAndKeepsOneGeneration) {
    test::TempHome home;
    const fs::path log = home.app_dir() / "agent.log";
    fs::create_directories(home.app_dir());
    ASSERT_TRUE(file::write(log, std::string(1'000'000, 'a')).ok());
    log::write("not yet");
    EXPECT_FALSE(fs::exists(log.string() + ".1"));  // exactly 1,000,000 bytes stays

    log::write("moves the log");  // now above the limit: rotated before this line
    EXPECT_EQ(fs::file_size(log.string() + ".1"), 1'000'000u + 32u);
    EXPECT_NE(home.log_text().find("moves the log"), std::string::npos);
    EXPECT_EQ(home.log_text().find("not yet"), std::string::npos);

    ASSERT_TRUE(file::write(log, std::string(1'000'001, 'b')).ok());
    log::write("second rotation");
    EXPECT_EQ(fs::file_size(log.string() + ".1"), 1'000'001u);  // replaced the earlier one
}

TEST(Log, ConcurrentWritersNeverInterleaveWithinALine) {
    test::TempHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                log::write("thread " + std::to_string(t) + " " + std::string(300, 'a' + t));
        });
    for (auto& th : threads) th.join();
    std::istringstream in(home.log_text());
    std::string l;
    int n = 0;
    const std::regex whole(R"(\S+ \S+ thread (\d) ([a-h])\2{299})");
    while (std::getline(in, l)) {
        ++n;
        ASSERT_TRUE(std::regex_match(l, whole)) << l.substr(0, 80);
    }
    EXPECT_EQ(n, 1600);
}

TEST(Log, ALogThatIsNotARegularFileIsNotWrittenAndStopsNoThread) {
    test::TempHome home;
    const fs::path log = home.app_dir() / "agent.log";
    ASSERT_TRUE(test::make_fifo(log));
    // Several threads at once: one stuck inside would hold the lock for all.
    EXPECT_TRUE(test::returns_in_time([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back([] { log::write("kayıp satır"); });
        for (auto& th : threads) th.join();
    }));
    EXPECT_EQ(fs::status(log).type(), fs::file_type::fifo);
    // Pointed at a device: that is not written either.
    fs::remove(log);
    fs::create_symlink("/dev/full", log);
    EXPECT_TRUE(test::returns_in_time([] { log::write("kayıp satır"); }));
    EXPECT_TRUE(fs::is_symlink(log));
}

TEST(Log, ServerUrlLosesItsUserInfo) {
    struct Case {
        const char* url;
        const char* logged;
    } cases[] = {
        {"wss://user:s3cret@sunucu.example:8443/ws?x=1", "wss://sunucu.example:8443/ws?x=1"},
        {"ws://user@127.0.0.1:9/ws", "ws://127.0.0.1:9/ws"},
        {"ws://a:p@ss@host/ws", "ws://host/ws"},  // an "@" inside the password
        {"ws://:@host", "ws://host"},
        {"ws://host/ws@path?mail=a@b#c@d", "ws://host/ws@path?mail=a@b#c@d"},  // not userinfo
        {"wss://relay.velmar.example/ws", "wss://relay.velmar.example/ws"},
        {"user:s3cret@host/ws", "host/ws"},  // no scheme
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log::without_userinfo(c.url), c.logged) << c.url;
}

TEST(AppDir, MovesTheLegacyFolderOnlyWhenTheNewOneIsMissing) {
    test::TempHome home;
    const fs::path support = home.path() / "Library" / "Application Support";
    fs::create_directories(support / "Brenukvelmar");
    ASSERT_TRUE(file::write(support / "Brenukvelmar" / "agent.json", "{}").ok());
    EXPECT_EQ(log::app_dir(), support / "Velmar");
    EXPECT_TRUE(fs::exists(support / "Velmar" / "agent.json"));
    EXPECT_FALSE(fs::exists(support / "Brenukvelmar"));

    fs::create_directories(support / "Brenukvelmar");
    EXPECT_EQ(log::app_dir(), support / "Velmar");
    EXPECT_TRUE(fs::exists(support / "Brenukvelmar"));  // both present: legacy left alone
}

TEST(AppDir, FallsBackToTheCurrentFolderWithoutAUsableHome) {
    test::TempHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(log::app_dir(), fs::path(".") / "Library" / "Application Support" / "Velmar");
    ::setenv("HOME", "/tmp/\xff", 1);  // not UTF-8
    EXPECT_EQ(log::home_dir(), fs::path("."));
}

}  // namespace
}  // namespace velmar
