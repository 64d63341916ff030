#pragma once
// Starting the operator console from the customer window.

#include "util/error.hpp"

namespace velmar::console {

// Starts this executable again with "--operator" as a separate process and
// returns without waiting for it; the child is reaped in the background.
Result<void> launch();

}  // namespace velmar::console
