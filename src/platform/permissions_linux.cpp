#include <cstdlib>
#include <string_view>

#include "platform/permissions.hpp"

namespace velmar::platform {

namespace {

class SessionPermissions final : public Permissions {
  public:
    explicit SessionPermissions(bool granted) : granted_(granted) {}
    bool screen_access() override { return granted_; }
    bool accessibility_access() override { return granted_; }
    // No system prompt exists for either desktop kind.
    void request_screen_access() override {}

  private:
    bool granted_;
};

}  // namespace

bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

std::unique_ptr<Permissions> system_permissions() {
    // The session kind does not change while we run.
    return std::make_unique<SessionPermissions>(!wayland_session());
}

}  // namespace velmar::platform
