#pragma once
// The operator console (the "operator" module; `operator` is a C++ keyword).

namespace velmar::console {

// True when any argument after the program path is "--operator" or "--keyhook".
bool requested(int argc, char** argv);
// Runs the console; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velmar::console
