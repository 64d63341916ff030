#pragma once
// What other threads may do to the customer window's application: the menu-bar
// icon's menu handler and the watcher thread run outside the main thread, yet
// hiding, showing and activating the window must happen on it.

#include <functional>

namespace velmar::ui {

// Implemented by the window's main loop. `post` and `wake` may be called from
// any thread; every other member only on the main thread (from a posted
// operation, or from the frame logic itself).
class AppControl {
  public:
    virtual ~AppControl() = default;

    // Queues `op` for the main thread and wakes the loop. Queued operations
    // run, in order, before the next frame's logic, and a frame follows them.
    // Operations still queued when the window closes are dropped.
    virtual void post(std::function<void()> op) = 0;
    // Asks for one more frame soon, without any operation (a repaint).
    virtual void wake() = 0;
    // True on the thread that runs the window.
    virtual bool on_main_thread() const = 0;

    // Main thread only.
    virtual void hide() = 0;               // hides the window; it is not closed
    virtual void show() = 0;               // shows it again (also unminimises)
    virtual void activate() = 0;           // raises it and gives it the focus
    virtual void minimize() = 0;           // iconifies it
    virtual void unminimize() = 0;         // restores an iconified window
    virtual void request_attention() = 0;  // the window manager's urgency flag
    virtual bool visible() const = 0;      // shown (possibly minimised) rather than hidden
};

// Runs `op` now when called on the main thread, otherwise posts it.
inline void on_main(AppControl& app, std::function<void()> op) {
    if (app.on_main_thread())
        op();
    else
        app.post(std::move(op));
}

}  // namespace velmar::ui
