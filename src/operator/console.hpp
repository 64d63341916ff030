#pragma once
// The operator console (the "operator" module; `operator` is a C++ keyword):
// the same executable started with "--operator" or "--keyhook".

#include "util/error.hpp"

namespace velmar::console {

// True when an argument after the program path is exactly "--operator" or
// "--keyhook".
bool requested(int argc, char** argv);
// Builds and runs the console; the process ends inside it.
[[noreturn]] void run(int argc, char** argv);
// Starts this executable again with the single argument "--operator" and does
// not wait for it.
Result<void> launch();

}  // namespace velmar::console
