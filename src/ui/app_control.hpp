#pragma once
// The application operations that the menu-bar icon and its watcher need.

namespace velmar::tray {

// Every call may come from any thread; the implementation carries it out on
// the main thread, where the window lives, and returns without waiting.
class AppControl {
  public:
    virtual ~AppControl() = default;
    virtual void hide() = 0;      // hides the application's windows
    virtual void unhide() = 0;    // shows them again
    virtual void activate() = 0;  // brings the application to the front
};

}  // namespace velmar::tray
