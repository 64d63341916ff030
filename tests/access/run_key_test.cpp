/*
 * Tests the launch-at-login switch, which writes a property list under Library/LaunchAgents and a
 * desktop entry under .config/autostart in the home folder. The property list's exact text and
 * escaping are pinned. set and enabled run in a temporary home, a FIFO in either place must not
 * block, and every call fails without HOME. The quoting of the desktop entry's Exec line is
 * checked on its own.
 */
#include "access/run_key.hpp"

#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "platform/system.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "util/file.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(RunKey, PropertyListIsTheElevenLinesWithTheEscapedProgramPath) {
    EXPECT_EQ(access::run_key::plist_text("/Apps/A&B <x>/velmar"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key><string>com.brenuk.velmar.agent</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array><string>/Apps/A&amp;B "
              "&lt;x&gt;/velmar</string><string>--autostart</string></array>\n"
              "  <key>RunAtLoad</key><true/>\n"
              "  <key>ProcessType</key><string>Interactive</string>\n"
              "</dict>\n"
              "</plist>\n");
    // Escaping is applied again to text that already holds an entity, so its ampersand is escaped
    // a second time.
    EXPECT_NE(access::run_key::plist_text("&lt;").find("&amp;lt;"), std::string::npos);
}

TEST(RunKey, SetWritesTheFileAndALoginEntryAndRemoveDeletesBoth) {
    test::TempHome home;
    const auto plist = home.path() / "Library/LaunchAgents/com.brenuk.velmar.agent.plist";
    const auto desktop = home.path() / ".config/autostart/com.brenuk.velmar.agent.desktop";
    EXPECT_EQ(access::run_key::plist(), plist);
    EXPECT_FALSE(access::run_key::enabled());
    EXPECT_TRUE(access::run_key::set(true));
    EXPECT_TRUE(access::run_key::set(true));  // a second write replaces the first
    EXPECT_TRUE(access::run_key::enabled());
    // The file names the running executable, so it is compared with the text built from
    // platform::executable_path.
    EXPECT_EQ(file::read(plist),
              access::run_key::plist_text(platform::executable_path()->string()));
    EXPECT_NE(file::read(desktop).value_or("").find("--autostart"), std::string::npos);
    EXPECT_TRUE(access::run_key::set(false));
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_TRUE(access::run_key::set(false));  // nothing to remove is still success
}

TEST(RunKey, AFifoInPlaceOfEitherFileIsNotWaitedOn) {
    test::TempHome home;
    const auto plist = home.path() / "Library/LaunchAgents/com.brenuk.velmar.agent.plist";
    const auto desktop = home.path() / ".config/autostart/com.brenuk.velmar.agent.desktop";
    // The login entry's FIFO: the property list is still written.
    ASSERT_TRUE(test::make_fifo(desktop));
    auto written = std::make_shared<bool>(false);
    ASSERT_TRUE(test::returns_in_time([written] { *written = access::run_key::set(true); }));
    EXPECT_TRUE(*written);
    EXPECT_TRUE(fs::is_regular_file(plist));
    // The FIFO stays in place instead of being replaced, yet set still reports success.
    EXPECT_EQ(fs::status(desktop).type(), fs::file_type::fifo);
    // The property list's FIFO: it cannot be written, which is reported.
    fs::remove(plist);
    ASSERT_TRUE(test::make_fifo(plist));
    *written = true;
    ASSERT_TRUE(test::returns_in_time([written] { *written = access::run_key::set(true); }));
    EXPECT_FALSE(*written);
    EXPECT_EQ(fs::status(plist).type(), fs::file_type::fifo);
    // Switching launch at login off removes both.
    EXPECT_TRUE(access::run_key::set(false));
    // symlink_status looks at the entry itself, so a FIFO or link left behind would still count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plist)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(desktop)));
}

TEST(RunKey, WithoutHomeEverythingFails) {
    test::TempHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(access::run_key::plist(), std::nullopt);
    EXPECT_FALSE(access::run_key::set(true));
    EXPECT_FALSE(access::run_key::set(false));
    EXPECT_FALSE(access::run_key::enabled());
}

TEST(Autostart, ExecLineQuotesTheProgramPath) {
    const auto text =
        platform::autostart::entry_text("x", "/opt/my apps/\"v\"$1%\\velmar", {"--autostart"});
    // Quoting has two layers: inside the double quotes a quote, dollar or backslash gets a
    // backslash, then every backslash is doubled again and % becomes %%. In the file, a quote
    // therefore appears as two backslashes and the quote, and a backslash appears as four.
    EXPECT_NE(
        text.find("Exec=\"/opt/my apps/\\\\\"v\\\\\"\\\\$1%%\\\\\\\\velmar\" \"--autostart\"\n"),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace velmar
