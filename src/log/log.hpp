#pragma once
// The application folder under the home folder and the agent's log file.

#include <filesystem>
#include <mutex>
#include <string_view>

namespace velmar::log {

// Serialises every write (path lookup, rotation, append) across threads.
extern std::mutex LOCK;

// The home folder from HOME; "." when HOME is unset or not valid UTF-8.
std::filesystem::path home_dir();

// "Library/Application Support/Velmar" under the home folder, after moving the
// folder of an older release ("Brenukvelmar") into its place when needed.
// Creates nothing else.
std::filesystem::path app_dir();

// Appends one time-stamped line to "agent.log"; never fails towards the caller.
void write(std::string_view text);

// The local time as "%Y-%m-%d %H:%M:%S.mmm".
std::string timestamp();

}  // namespace velmar::log
