#pragma once
// What the frame logic asks of the window around it. The real window
// implements it with GLFW, the menu-bar icon and the platform layer; tests
// record the calls.

#include <chrono>
#include <string>

#include "platform/permissions.hpp"

namespace velmar::ui {

using Clock = std::chrono::steady_clock;

class Shell {
  public:
    virtual ~Shell() = default;
    virtual Clock::time_point now() const = 0;
    // Another frame once `delay` has passed, without user input.
    virtual void repaint_after(Clock::duration delay) = 0;
    // Hides the application to the menu bar (tray::hide).
    virtual void hide_to_tray() = 0;
    virtual void minimize() = 0;
    // Unminimise, focus, then a critical attention request, in this order.
    virtual void bring_forward() = 0;
    virtual void set_tray_icon_visible(bool visible) = 0;
    virtual void copy_text(const std::string& text) = 0;
    // Opens a folder or URL with the desktop's opener; failures are ignored.
    virtual void open(const std::string& target) = 0;
    // Starts the operator console; its outcome is not looked at.
    virtual void launch_console() = 0;
    virtual platform::Permissions& permissions() = 0;
};

}  // namespace velmar::ui
