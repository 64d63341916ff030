#include "operator/login_item.hpp"

#include <gtest/gtest.h>

#include "platform/launch_agent.hpp"
#include "platform/system.hpp"
#include "support/temp_home.hpp"
#include "util/file.hpp"

namespace velmar::console {
namespace {

namespace fs = std::filesystem;

TEST(LoginItem, WritesThePropertyListAndTheAutostartEntryAndReadsThePropertyList) {
    test::TempHome home;
    const auto plist = home.path() / "Library/LaunchAgents/Velmar Operator.plist";
    const auto desktop = home.path() / ".config/autostart/Velmar Operator.desktop";
    const std::string exe = platform::executable_path()->string();
    EXPECT_FALSE(login_item::enabled());
    ASSERT_TRUE(login_item::set(true));
    EXPECT_TRUE(login_item::enabled());
    EXPECT_EQ(file::read(plist),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key><string>Velmar Operator</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array><string>" +
                  exe +
                  "</string><string>--operator</string><string>--minimized</string></array>\n"
                  "  <key>RunAtLoad</key><true/>\n"
                  "  <key>ProcessType</key><string>Interactive</string>\n"
                  "</dict>\n"
                  "</plist>\n");
    EXPECT_EQ(file::read(desktop),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velmar Operator\n"
              "Exec=\"" +
                  exe +
                  "\" \"--operator\" \"--minimized\"\n"
                  "X-GNOME-Autostart-enabled=true\n"
                  "NoDisplay=true\n");
    // The agent's launch agent is a different file and stays untouched.
    EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents/com.brenuk.velmar.agent.plist"));

    // "Enabled" is the property list alone.
    fs::remove(desktop);
    EXPECT_TRUE(login_item::enabled());
    ASSERT_TRUE(login_item::set(true));
    ASSERT_TRUE(login_item::set(false));
    EXPECT_FALSE(login_item::enabled());
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(fs::exists(desktop));
    file::write(desktop, "x").ok();
    EXPECT_FALSE(login_item::enabled());
}

TEST(LoginItem, PropertyListEscapesItsTexts) {
    EXPECT_NE(platform::launch_agent::plist_text("a<b", "/x&y", {"--z>"})
                  .find("<string>a&lt;b</string>\n  <key>ProgramArguments</key>\n"
                        "  <array><string>/x&amp;y</string><string>--z&gt;</string></array>"),
              std::string::npos);
}

TEST(LoginItem, WithoutHomeItIsOffAndCannotBeSwitched) {
    test::TempHome home;
    ::unsetenv("HOME");
    EXPECT_FALSE(login_item::enabled());
    EXPECT_FALSE(login_item::set(true));
}

}  // namespace
}  // namespace velmar::console
