#pragma once
// The operator console (the "operator" module; `operator` is a C++ keyword):
// the same executable started with "--operator" or "--keyhook".
//
// The console's window code sits on Qt WebEngine, in a module of its own
// beside the executable (VELMAR_CONSOLE_MODULE) that only a console start
// loads: the agent never maps the web engine's libraries.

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

// The console module's entry point, by the name `run` looks up.
inline constexpr const char* kModuleEntry = "velmar_console_run";
using ModuleEntry = void (*)(int argc, char** argv);

}  // namespace velmar::console
