/*
 * Stands in for the window shell: each window action appends a fixed word to calls in order,
 * repaint delays and copied or opened texts go to their own lists, and now() returns a clock only
 * the test moves. Permissions come from FakePermissions, whose grants the test sets per frame and
 * which counts screen-access requests.
 */
#pragma once
// A window around the frame logic that only records what it was asked.

#include <string>
#include <vector>

#include "ui/shell.hpp"

namespace velmar::ui::testing {

struct FakePermissions : platform::Permissions {
    bool screen = true;
    bool accessibility = true;
    // A request is only counted; it never changes screen, so a test decides when access appears.
    int screen_requests = 0;
    bool screen_access() override { return screen; }
    bool accessibility_access() override { return accessibility; }
    void request_screen_access() override { ++screen_requests; }
};

struct FakeShell : Shell {
    Clock::time_point clock{};
    std::vector<std::string> calls;  // in order
    std::vector<Clock::duration> repaints;
    std::vector<std::string> copied, opened;
    FakePermissions perms;

    Clock::time_point now() const override { return clock; }
    void repaint_after(Clock::duration d) override { repaints.push_back(d); }
    void hide_to_tray() override { calls.push_back("hide"); }
    void minimize() override { calls.push_back("minimize"); }
    void bring_forward() override { calls.push_back("forward"); }
    void set_tray_icon_visible(bool v) override { calls.push_back(v ? "icon on" : "icon off"); }
    void copy_text(const std::string& t) override { copied.push_back(t); }
    void open(const std::string& t) override { opened.push_back(t); }
    void launch_console() override { calls.push_back("console"); }
    platform::Permissions& permissions() override { return perms; }
};

}  // namespace velmar::ui::testing
