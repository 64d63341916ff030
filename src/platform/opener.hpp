#pragma once
// Opens a file, folder or URL with the desktop's default application
// (xdg-open), as a separate process that is not waited for.

#include <string>

#include "util/error.hpp"

namespace velmar::platform {

// Starts `xdg-open target` with an argument vector (never through a shell)
// and returns at once; the child is reaped in the background. Fails only
// when the process cannot be started.
Result<void> open(const std::string& target);

}  // namespace velmar::platform
