#pragma once
// The customer window.

#include "state/state.hpp"
#include "util/channel.hpp"
#include "util/error.hpp"

namespace velmar::ui {

// Runs the window on the calling (main) thread; returns when it has closed.
Result<void> run(state::Shared shared, chan::Sender<state::Cmd> cmd_tx, bool start_hidden);

}  // namespace velmar::ui
