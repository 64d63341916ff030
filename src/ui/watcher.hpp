#pragma once
// The watcher: brings an application hidden to the menu bar back as soon as a
// connection request waits for the user.

#include <chrono>
#include <memory>

#include "state/state.hpp"
#include "ui/app_control.hpp"
#include "util/error.hpp"

namespace velmar::tray {

// One look: when the application is hidden to the menu bar and the view asks
// for an answer, shows and activates the application, asks for the user's
// attention and then for a repaint (the window's next frame brings itself
// forward). True when it did.
bool watch_once(const state::Shared& shared, ui::AppControl& app);

// Starts the watcher thread, which looks every `period` until the process
// ends, and returns at once.
Result<void> watch(state::Shared shared, std::shared_ptr<ui::AppControl> app,
                   std::chrono::milliseconds period = std::chrono::milliseconds(400));

}  // namespace velmar::tray
