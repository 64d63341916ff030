#pragma once
// The two desktop permissions the remote session needs: seeing the screen and
// posting mouse and keyboard events. An X11 session grants both to every
// client; under Wayland neither works for us, so both are reported missing.

#include <memory>
#include <string>

namespace velmar::platform {

class Permissions {
  public:
    virtual ~Permissions() = default;
    // Both are asked again every time: a grant can change while we run.
    virtual bool screen_access() = 0;
    virtual bool accessibility_access() = 0;
    // Asks the system to prompt for screen access (nothing to do on X11).
    virtual void request_screen_access() = 0;
};

// The permissions of the desktop session this process runs in.
std::unique_ptr<Permissions> system_permissions();

// True when the session is a Wayland one (XDG_SESSION_TYPE is "wayland" or
// WAYLAND_DISPLAY is set).
bool wayland_session();

}  // namespace velmar::platform
